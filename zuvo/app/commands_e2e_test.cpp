// The zuvo commands end to end: the real program as a command, the real app
// (off screen, or on a virtual display of the test's own) forwarding to its
// real worker, on a simulated Mac of the test's own or on a Linux machine of
// private buses under dbusmock. What is held is read off the machine: the
// simulated Mac's caffeinate assertions, logind's locks.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "halvo/base/files.hpp"
#include "halvo/base/process.hpp"
#include "halvo/wire/json.hpp"
#include "zuvo/app/testing/desktop.hpp"
#include "zuvo/worker/linux/testing/private_buses.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {
namespace {

using halvo::json::Value;

const Value* memberOf(const Value& v, std::string_view key) {
  for (const auto& [name, value] : v.members)
    if (name == key) return &value;
  return nullptr;
}
// A member's text: a string's own, or the JSON of anything else.
std::string field(const Value& v, std::string_view key) {
  const Value* m = memberOf(v, key);
  return m ? (m->type == Value::Type::String ? m->text : m->raw) : std::string("(absent)");
}

// A zuvo command run to its end.
struct Said {
  int code = -1;
  std::string out, err;
};

// What the commands and the apps of one test share: the environment, and
// the folder of the flag files its commands wait for.
class Terminal {
 public:
  explicit Terminal(std::vector<std::string> env) : env_(std::move(env)) {}

  // Starts `zuvo args...`; the test waits for it.
  std::unique_ptr<WorkerProcess> start(std::vector<std::string> args) const {
    return std::make_unique<WorkerProcess>(ZUVO_APP, std::move(args), env_);
  }
  Said zuvo(std::vector<std::string> args) const {
    auto p = start(std::move(args));
    Said said;
    said.code = p->waitExit();
    p->out.waitForEnd();
    p->err.waitForEnd();
    said.out = joined(p->out.all());
    said.err = joined(p->err.all());
    return said;
  }
  // `zuvo status --json`, read.
  Value status() const {
    const Said said = zuvo({"status", "--json"});
    EXPECT_EQ(said.code, 0) << said.err;
    auto v = halvo::json::parse(said.out);
    EXPECT_TRUE(v) << said.out;
    return v ? *v : Value();
  }
  std::size_t holds() const {
    const Value s = status();
    const Value* h = memberOf(s, "holds");
    return h ? h->items.size() : 0;
  }
  const std::vector<std::string>& env() const { return env_; }

  // A flag file for a command to wait for, or to say it has come so far.
  std::string flag(const std::string& name) const { return dir_.path() + "/" + name; }
  void raise(const std::string& name) const { std::ofstream(flag(name)) << ""; }
  bool raised(const std::string& name) const { return std::filesystem::exists(flag(name)); }
  // A shell line that says `started`, waits for `go`, then does `then`.
  std::string waitingScript(const std::string& started, const std::string& go, const std::string& then) const {
    return fmt::format("touch {}; while ! test -e {}; do sleep 0.01; done; {}", flag(started), flag(go), then);
  }

 private:
  static std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  std::vector<std::string> env_;
  TempDir dir_;
};

// The app, started by the test as a command would start it.
class App {
 public:
  explicit App(const Terminal& t) : terminal_(t), proc_(ZUVO_APP, {"--background"}, t.env()) {
    EXPECT_TRUE(eventually([&] { return t.zuvo({"status"}).code == 0; }, 3 * kPatience)) << said();
  }
  int quit() {
    proc_.child().kill(SIGTERM);
    return proc_.waitExit();
  }
  std::string said() { return fmt::format("{}\n{}", fmt::join(proc_.out.all(), "\n"), fmt::join(proc_.err.all(), "\n")); }

 private:
  const Terminal& terminal_;
  WorkerProcess proc_;
};

Terminal onMac(const SimMac& mac) { return Terminal(mac.env({"QT_QPA_PLATFORM=offscreen", "HALVO_SERVE="})); }

TEST(CommandsEndToEndTest, RunExitsWithItsCommandsStatusAndTheMacIsHeldExactlyWhileItRuns) {
  SimMac mac;
  Terminal t = onMac(mac);
  App app(t);
  EXPECT_TRUE(mac.state().assertions.empty());

  // The command itself asks for the status, to see the hold taken before it started.
  auto run = t.start({"run", "--", "sh", "-c",
                      t.waitingScript("started", "go", fmt::format("{} status --json > {}; exit 7", ZUVO_APP,
                                                                   t.flag("inside.json")))});
  ASSERT_TRUE(eventually([&] { return t.raised("started"); }));
  EXPECT_EQ(mac.holding(1).size(), 1u);
  t.raise("go");
  EXPECT_EQ(run->waitExit(), 7);
  auto inside = halvo::json::parse(halvo::readFile(t.flag("inside.json")).value_or(""));
  ASSERT_TRUE(inside);
  const Value* holds = memberOf(*inside, "holds");
  ASSERT_TRUE(holds && holds->items.size() == 1) << inside->raw;
  EXPECT_EQ(field(holds->items[0], "kind"), "command");
  EXPECT_TRUE(field(holds->items[0], "description").starts_with("sh -c 'touch ")) << inside->raw;
  EXPECT_EQ(field(*inside, "on"), "false");
  EXPECT_EQ(field(*inside, "phase"), "awake");

  // Released as it ended: nothing is held.
  EXPECT_EQ(t.holds(), 0u);
  EXPECT_EQ(mac.holding(0).size(), 0u);
  EXPECT_EQ(app.quit(), 0);
  mac.expectNothingLeft();
}

TEST(CommandsEndToEndTest, ARunKilledWithSigkillLeavesNothingHeld) {
  SimMac mac;
  Terminal t = onMac(mac);
  App app(t);
  auto run = t.start({"run", "--", "sh", "-c", t.waitingScript("started", "go", "exit 0")});
  ASSERT_TRUE(eventually([&] { return t.raised("started"); }));
  EXPECT_EQ(mac.holding(1).size(), 1u);
  run->child().kill(SIGKILL);
  EXPECT_TRUE(eventually([&] { return mac.state().assertions.empty(); }));
  EXPECT_EQ(t.holds(), 0u);
  // Its command, which lives on, ends too.
  t.raise("go");
  EXPECT_EQ(app.quit(), 0);
}

TEST(CommandsEndToEndTest, WaitHoldsUntilTheSecondOfTwoProcessesEnds) {
  SimMac mac;
  Terminal t = onMac(mac);
  App app(t);
  std::vector<halvo::Child> waited;
  for (const char* go : {"first", "second"}) {
    auto c = halvo::Child::spawn({.path = "/bin/sh", .args = {"-c", t.waitingScript(std::string(go) + "-up", go, "")}});
    ASSERT_TRUE(c);
    waited.push_back(std::move(*c));
  }
  auto wait = t.start({"wait", std::to_string(waited[0].pid()), std::to_string(waited[1].pid())});
  EXPECT_EQ(mac.holding(1).size(), 1u);
  ASSERT_EQ(t.holds(), 1u);
  t.raise("first");
  ASSERT_TRUE(waited[0].wait());
  EXPECT_TRUE(wait->running());
  EXPECT_EQ(mac.state().assertions.size(), 1u);
  t.raise("second");
  EXPECT_EQ(wait->waitExit(), 0);
  EXPECT_EQ(mac.holding(0).size(), 0u);
  EXPECT_EQ(t.holds(), 0u);
  ASSERT_TRUE(waited[1].wait());
  EXPECT_EQ(app.quit(), 0);
}

TEST(CommandsEndToEndTest, OnForTwoHoursWithTheDisplayShowsInTheStatusUntilOff) {
  SimMac mac;
  Terminal t = onMac(mac);
  App app(t);
  const Said on = t.zuvo({"on", "--for", "2h", "--display"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_TRUE(on.out.starts_with("On until ")) << on.out;
  EXPECT_TRUE(on.out.ends_with(", lid open only, display kept on.\n")) << on.out;
  const Value status = t.status();
  EXPECT_EQ(field(status, "minutes"), "120");
  EXPECT_EQ(field(status, "display"), "true");
  EXPECT_EQ(field(status, "on"), "true");
  EXPECT_EQ(mac.holding(1).size(), 1u);

  const Said off = t.zuvo({"off"});
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out, "Off.\n");
  EXPECT_EQ(field(t.status(), "on"), "false");
  EXPECT_EQ(mac.holding(0).size(), 0u);
  EXPECT_EQ(app.quit(), 0);
}

TEST(CommandsEndToEndTest, TheSwitchAndAHoldKeepEachOther) {
  SimMac mac;
  Terminal t = onMac(mac);
  App app(t);

  // The switch going off keeps the hold.
  ASSERT_EQ(t.zuvo({"on"}).code, 0);
  auto run = t.start({"run", "--", "sh", "-c", t.waitingScript("started", "go", "exit 0")});
  ASSERT_TRUE(eventually([&] { return t.raised("started"); }));
  ASSERT_EQ(t.holds(), 1u);
  ASSERT_EQ(t.zuvo({"off"}).code, 0);
  Value status = t.status();
  EXPECT_EQ(field(status, "on"), "false");
  EXPECT_EQ(field(status, "phase"), "awake");
  EXPECT_EQ(t.holds(), 1u);
  EXPECT_EQ(mac.holding(1).size(), 1u);
  const Said line = t.zuvo({"status"});
  EXPECT_EQ(line.out.substr(0, line.out.find(" Kept awake while `sh -c ")), "Off.") << line.out;

  // The hold ending keeps the switch.
  ASSERT_EQ(t.zuvo({"on"}).code, 0);
  t.raise("go");
  EXPECT_EQ(run->waitExit(), 0);
  status = t.status();
  EXPECT_EQ(field(status, "on"), "true");
  EXPECT_EQ(t.holds(), 0u);
  EXPECT_EQ(mac.holding(1).size(), 1u);
  ASSERT_EQ(t.zuvo({"off"}).code, 0);
  EXPECT_EQ(mac.holding(0).size(), 0u);
  EXPECT_EQ(app.quit(), 0);
}

// Quitting the app ends every hold: `wait` says why and exits 1 at once;
// `run` lets its command finish, then exits 1.
TEST(CommandsEndToEndTest, QuittingTheAppEndsTheCommandsHolds) {
  SimMac mac;
  Terminal t = onMac(mac);
  auto app = std::make_unique<App>(t);
  auto waited = halvo::Child::spawn({.path = "/bin/sh", .args = {"-c", t.waitingScript("waited", "never", "")}});
  ASSERT_TRUE(waited);
  auto wait = t.start({"wait", std::to_string(waited->pid())});
  auto run = t.start({"run", "--", "sh", "-c", t.waitingScript("started", "go", "exit 0")});
  ASSERT_TRUE(eventually([&] { return t.raised("started"); }));
  EXPECT_EQ(mac.holding(1).size(), 1u);
  ASSERT_TRUE(eventually([&] { return t.holds() == 2; }));

  EXPECT_EQ(app->quit(), 0);
  EXPECT_EQ(wait->waitExit(), 1);
  EXPECT_TRUE(wait->err.waitForText("zuvo quit."));
  EXPECT_TRUE(run->running());
  t.raise("go");
  EXPECT_EQ(run->waitExit(), 1);
  EXPECT_TRUE(run->err.waitForText("zuvo quit.")) << fmt::format("{}", fmt::join(run->err.all(), "\n"));
  waited->kill(SIGTERM);
  (void)waited->wait();
  mac.expectNothingLeft();
}

// The processes of the zuvo app on this home: the program, with the home's HOME.
std::vector<pid_t> appsOf(const std::vector<std::string>& env) {
  std::string home;
  for (const std::string& e : env)
    if (e.starts_with("HOME=")) home = e;
  const std::string program = std::filesystem::canonical(ZUVO_APP);
  std::vector<pid_t> apps;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) != program) continue;
    auto environ = halvo::readFile(entry.path() / "environ");
    if (!environ) continue;
    std::string_view all(*environ);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = std::min(all.find('\0', at), all.size());
      if (all.substr(at, end - at) == home) apps.push_back(std::stoi(name));
      at = end + 1;
    }
  }
  return apps;
}

// Ends the apps of a home that the commands started, however the test ends:
// they are nobody's children.
class DetachedApps {
 public:
  explicit DetachedApps(const Terminal& t) : terminal_(t) {}
  ~DetachedApps() {
    for (const pid_t app : appsOf(terminal_.env())) {
      ::kill(app, SIGTERM);
      EXPECT_TRUE(eventually([&] { return !halvo::processAlive(app); })) << app;
    }
  }

 private:
  const Terminal& terminal_;
};

TEST(CommandsEndToEndTest, WithoutAnAppStatusAndOffSayItIsNotRunningAndOnStartsExactlyOne) {
  SimMac mac;
  Desktop desktop(mac);
  Terminal t(desktop.env());
  DetachedApps started(t);
  for (const char* command : {"status", "off"}) {
    const Said said = t.zuvo({command});
    EXPECT_EQ(said.code, 3) << command;
    EXPECT_EQ(said.err, "zuvo is not running.\n") << command;
  }
  EXPECT_TRUE(appsOf(t.env()).empty());

  // Two at once: each may start an app, and one of them stays.
  auto first = t.start({"on"});
  auto second = t.start({"on", "--for", "1h"});
  EXPECT_EQ(first->waitExit(), 0) << fmt::format("{}", fmt::join(first->err.all(), "\n"));
  EXPECT_EQ(second->waitExit(), 0) << fmt::format("{}", fmt::join(second->err.all(), "\n"));
  std::vector<pid_t> apps;
  EXPECT_TRUE(eventually([&] { return (apps = appsOf(t.env())).size() == 1; })) << apps.size();
  EXPECT_EQ(field(t.status(), "on"), "true");
  EXPECT_EQ(mac.holding(1).size(), 1u);
  // Not a child of the commands: they have ended, and it runs on.
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(halvo::processAlive(apps[0]));

  ASSERT_EQ(::kill(apps[0], SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return !halvo::processAlive(apps[0]); }));
  mac.expectNothingLeft();
}

// On Linux: logind's lock on idle sleep, taken by the app's worker exactly
// while the command runs.
TEST(CommandsEndToEndTest, OnLinuxRunHoldsLogindsLockExactlyWhileItsCommandRuns) {
  PrivateBuses buses;
  TempDir home;
  std::vector<std::string> env = buses.env();
  for (const char* e : {"ZUVO_SYSTEM_ROOT=", "QT_QPA_PLATFORM=offscreen", "HALVO_SERVE="}) env.push_back(e);
  Terminal t(halvo::testing::childEnv(home.path(), env));
  App app(t);
  EXPECT_TRUE(buses.noLocks());

  auto run = t.start({"run", "--", "sh", "-c", t.waitingScript("started", "go", "exit 7")});
  ASSERT_TRUE(eventually([&] { return t.raised("started"); }));
  EXPECT_EQ(buses.locks(logind::kIdleLock, 1).size(), 1u);
  t.raise("go");
  EXPECT_EQ(run->waitExit(), 7);
  EXPECT_TRUE(buses.noLocks());

  // Killed, it leaves no lock behind either.
  auto killed = t.start({"run", "--", "sh", "-c", t.waitingScript("again", "end", "exit 0")});
  ASSERT_TRUE(eventually([&] { return t.raised("again"); }));
  EXPECT_EQ(buses.locks(logind::kIdleLock, 1).size(), 1u);
  killed->child().kill(SIGKILL);
  EXPECT_TRUE(buses.noLocks());
  t.raise("end");
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace zuvo::testing
