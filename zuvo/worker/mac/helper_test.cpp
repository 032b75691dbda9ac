// Closed-lid mode: the helper on its own, and the whole story through the real
// worker on a simulated Mac, with the sudo rule missing or in place.

#include "zuvo/worker/mac/helper.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "halvo/base/desktop_entry.hpp"
#include "halvo/base/platform.hpp"
#include "zuvo/worker/mac/rule.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

std::string login() {
  auto u = halvo::platform::lookupUser(::getuid());
  return u ? u->login : "";
}

void putRule(const SimMac& mac) { mac.installRule(ruleText(login())); }

void writeFlag(const SimMac& mac, std::string_view text) {
  fs::create_directories(mac.profileDir());
  std::ofstream(mac.flagFile(), std::ios::binary) << text;
}

const std::string kDisable = "/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 1";
const std::string kEnable = "/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 0";
const std::string kSleepNow = "/usr/bin/sudo -n /usr/bin/pmset sleepnow";
const std::string kMended = "enabled sleep again, left disabled by a helper that ended with its worker";

// ---- the helper on its own ----

// A helper started by the test for the given parent.
class HelperRun : public WorkerProcess {
 public:
  HelperRun(const SimMac& mac, pid_t parent)
      : WorkerProcess(ZUVO_WORKER, {"-helper", mac.flagFile(), "-parent", std::to_string(parent)}, mac.env()) {}
};

enum class Ending { FlagGone, Handover, Signal, ParentGone };

struct HelperCase {
  const char* name;
  Ending ending;
  const char* lid;  // at the ending: "open", "closed", or "just closed" (not yet seen by the helper)
  std::int64_t sleeps;
  int sig = 0;  // for Ending::Signal
};

void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.name; }

class HelperEndingTest : public ::testing::TestWithParam<HelperCase> {};

TEST_P(HelperEndingTest, EnablesSleepAgainOnItsWayOut) {
  const HelperCase& c = GetParam();
  SimMac mac;
  putRule(mac);
  writeFlag(mac, fmt::format("{}\n", ::getpid()));

  // A parent that can die when the test wants it to.
  auto parent = halvo::Child::spawn({.path = "/bin/sleep", .args = {"600"}});
  ASSERT_TRUE(parent);
  HelperRun h(mac, parent->pid());
  ASSERT_TRUE(eventually([&] { return mac.state().sleepDisabled; }));

  if (std::string_view(c.lid) == "closed") {
    mac.lid("close");
    // With the lid closed the helper lets the setting go back; the hold keeps idle sleep off.
    ASSERT_TRUE(eventually([&] { return !mac.state().sleepDisabled; }));
  } else if (std::string_view(c.lid) == "just closed") {
    // Closed and ended at once: most often before the helper's next pass, with
    // sleep still disabled.
    mac.lid("close");
  }
  switch (c.ending) {
    case Ending::FlagGone: fs::remove(mac.flagFile()); break;
    case Ending::Handover: writeFlag(mac, "handover\n"); break;
    case Ending::Signal: h.child().kill(c.sig); break;
    case Ending::ParentGone:
      parent->kill(SIGKILL);
      (void)parent->wait();
      break;
  }
  EXPECT_EQ(h.waitExit(), 0);
  auto st = mac.state();
  EXPECT_FALSE(st.sleepDisabled);
  EXPECT_EQ(st.sleeps, c.sleeps);
  EXPECT_EQ(mac.countCommand(kSleepNow), static_cast<std::size_t>(c.sleeps));
  EXPECT_EQ(mac.commands().front(), kDisable);
  // Nothing on standard output, ever: the helper is no worker.
  EXPECT_TRUE(h.out.all().empty());
  mac.expectNothingLeft(parent->pid());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HelperEndingTest,
    ::testing::Values(HelperCase{"FlagGoneLidOpen", Ending::FlagGone, "open", 0},
                      HelperCase{"FlagGoneLidClosed", Ending::FlagGone, "closed", 1},
                      HelperCase{"FlagGoneLidJustClosed", Ending::FlagGone, "just closed", 1},
                      HelperCase{"HandoverLidClosed", Ending::Handover, "closed", 0},
                      HelperCase{"HandoverLidOpen", Ending::Handover, "open", 0},
                      HelperCase{"TermLidOpen", Ending::Signal, "open", 0, SIGTERM},
                      HelperCase{"IntLidClosed", Ending::Signal, "closed", 0, SIGINT},
                      // Every signal that would end it ends it the way SIGTERM does.
                      HelperCase{"HupLidOpen", Ending::Signal, "open", 0, SIGHUP},
                      HelperCase{"QuitLidOpen", Ending::Signal, "open", 0, SIGQUIT},
                      HelperCase{"PipeLidOpen", Ending::Signal, "open", 0, SIGPIPE},
                      HelperCase{"Usr1LidOpen", Ending::Signal, "open", 0, SIGUSR1},
                      HelperCase{"AlrmLidClosed", Ending::Signal, "closed", 0, SIGALRM},
                      HelperCase{"XcpuLidOpen", Ending::Signal, "open", 0, SIGXCPU},
                      HelperCase{"ParentGoneLidOpen", Ending::ParentGone, "open", 0},
                      HelperCase{"ParentGoneLidClosed", Ending::ParentGone, "closed", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelperTest, WithoutTheRuleItCannotDisableSleep) {
  SimMac mac;
  writeFlag(mac, "1\n");
  HelperRun h(mac, ::getpid());
  EXPECT_EQ(h.waitExit(), 1);
  EXPECT_TRUE(h.err.waitForEnd());
  EXPECT_EQ(h.err.all(),
            std::vector<std::string>{"could not disable sleep: sudo: a password is required (exit status 1)"});
  EXPECT_FALSE(mac.state().sleepDisabled);
  mac.expectNothingLeft();
}

// ---- the closed-lid story through the worker ----

// Turns closed-lid mode on and waits until sleep is seen disabled.
Status closedAndArmed(Worker& w) {
  w.ok("setOptions", R"({"mode":"closed"})");
  Status st = w.ok("turnOn");
  EXPECT_EQ(st.phase, "starting");
  // Armed once the helper runs; sleep is seen disabled a moment later.
  auto armed = w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; });
  EXPECT_TRUE(armed);
  return armed.value_or(Status{});
}

// Turns off with the lid closed: the helper orders sleep once on its way out,
// and the hold ends with it. Returns the status once off.
Status turnedOffWithTheLidClosed(Worker& w, const SimMac& mac) {
  EXPECT_EQ(w.ok("turnOff").phase, "stopping");
  auto off = w.waitForPhase("off");
  EXPECT_TRUE(off);
  EXPECT_EQ(mac.countCommand(kSleepNow), 1u);
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_TRUE(mac.state().assertions.empty());
  return off.value_or(Status{});
}

TEST(ClosedLidTest, RuleMissingAndThePasswordGiven) {
  SimMac mac;
  Worker w(mac);
  Status first = w.ok("status");
  EXPECT_FALSE(first.ruleInstalled);
  EXPECT_EQ(first.lidAccess, "asks");
  EXPECT_EQ(first.machine, "mac");
  w.ok("setOptions", R"({"mode":"closed","minutes":60})");
  Status st = w.ok("turnOn");
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.phase, "starting");
  EXPECT_NE(st.until, "");
  EXPECT_EQ(readText(mac.flagFile()), fmt::format("{}\n", w.pid()));
  EXPECT_EQ(readText(mac.settingsFile()),
            "{\"remember\":false,\"on\":true,\"mode\":\"closed\",\"minutes\":60}\n");

  auto armed = w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; });
  ASSERT_TRUE(armed);
  EXPECT_TRUE(armed->ruleInstalled);
  EXPECT_EQ(armed->lidAccess, "granted");
  EXPECT_TRUE(armed->sleepDisabled);
  EXPECT_TRUE(w.log().waitForText("wrote the rule for sudo to /private/etc/sudoers.d/zuvo-" +
                                  std::to_string(::getuid())));

  // The rule, written once through the prompt, checked by visudo, 0440.
  std::string rulePath = mac.root() + ruleFile();
  EXPECT_EQ(readText(rulePath), ruleText(login()));
  struct stat sb{};
  ASSERT_EQ(::stat(rulePath.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0440u);
  auto sim = mac.state();
  EXPECT_EQ(sim.prompts, 1);
  EXPECT_EQ(sim.rules, std::vector<std::string>{fmt::format("zuvo-{}", ::getuid())});
  auto cmds = mac.commands();
  auto at = [&](std::string_view prefix) {
    return std::find_if(cmds.begin(), cmds.end(), [&](const std::string& c) { return c.starts_with(prefix); });
  };
  auto script = at("/usr/bin/osascript -e 'on run argv' -e ");
  auto check = at("/usr/sbin/visudo -cf /private/etc/sudoers.d/zuvo-");
  auto disable = at(kDisable);
  ASSERT_NE(script, cmds.end());
  ASSERT_NE(check, cmds.end());
  ASSERT_NE(disable, cmds.end());
  EXPECT_LT(script, check);
  EXPECT_LT(check, disable);
  // The rule text travels as the script's last argument only.
  EXPECT_EQ(script->find(login() + " ALL=(root)"), script->rfind(login() + " ALL=(root)"));
  EXPECT_NE(script->find("-e 'end run' $'# Written by zuvo"), std::string::npos) << *script;

  // The helper is the worker's own program with the flag file and the parent.
  auto helpers = helpersOf(mac);
  ASSERT_EQ(helpers.size(), 1u);
  std::string cmdline = readText(fmt::format("/proc/{}/cmdline", helpers[0]));
  EXPECT_EQ(cmdline, fmt::format("{}{}-helper{}{}{}-parent{}{}{}", ZUVO_WORKER, '\0', '\0', mac.flagFile(), '\0',
                                 '\0', w.pid(), '\0'));
  // And a hold keeps idle sleep off besides.
  ASSERT_EQ(mac.holding(1).size(), 1u);

  // Turned off with the lid open: sleep enabled again, no sleep ordered.
  st = w.ok("turnOff");
  EXPECT_EQ(st.phase, "stopping");
  EXPECT_EQ(st.until, "");
  ASSERT_TRUE(w.waitForPhase("off"));
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_TRUE(eventually([&] { return !mac.state().sleepDisabled; }));
  EXPECT_EQ(mac.state().sleeps, 0);
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_EQ(mac.state().prompts, 1);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// A rule installation that fails, and the sentence it ends in.
struct InstallCase {
  const char* name;
  const char* prompt;
  const char* fault;  // a sudo fault, or ""
  std::string problemStart, problemEnd;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class ClosedLidInstallTest : public ::testing::TestWithParam<InstallCase> {};

TEST_P(ClosedLidInstallTest, FailedInstallationTurnsOffWithAProblem) {
  const InstallCase& c = GetParam();
  SimMac mac;
  mac.prompt(c.prompt);
  if (*c.fault) mac.fault("sudo", c.fault);
  Worker w(mac);
  w.ok("setOptions", R"({"mode":"closed","minutes":30})");
  EXPECT_EQ(w.ok("turnOn").phase, "starting");
  // The states from before turnOn are off too, but without a problem.
  auto off = w.waitFor([](const Status& s) { return !s.on && !s.problem.empty(); });
  ASSERT_TRUE(off);
  EXPECT_EQ(off->phase, "off");
  EXPECT_EQ(off->until, "");
  EXPECT_TRUE(off->problem.starts_with(c.problemStart)) << off->problem;
  EXPECT_TRUE(off->problem.ends_with(c.problemEnd)) << off->problem;
  EXPECT_TRUE(w.log().waitForText("could not turn on: " + off->problem));
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_EQ(readText(mac.settingsFile()), "{\"remember\":false,\"on\":false,\"mode\":\"closed\",\"minutes\":30}\n");
  EXPECT_EQ(mac.countCommand(kDisable), 0u);
  EXPECT_TRUE(helpersOf(mac).empty());
  EXPECT_TRUE(mac.state().assertions.empty());

  // The next turnOn clears the problem and tries again.
  mac.prompt("give");
  mac.fault("sudo", "none");
  Status st = w.ok("turnOn");
  EXPECT_EQ(st.problem, "");
  ASSERT_TRUE(w.waitForPhase("open"));
  w.ok("turnOff");
  ASSERT_TRUE(w.waitForPhase("off"));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, ClosedLidInstallTest,
    ::testing::Values(
        InstallCase{"Cancelled", "cancel", "", "The administrator's password was not given.",
                    "The administrator's password was not given."},
        InstallCase{"WrongPassword", "fail", "", "The rule for sudo could not be written. ",
                    "execution error: The administrator user name or password was incorrect. (-60007) (exit status "
                    "1)."},
        // Written, but sudo still refuses: the check after the write catches it.
        InstallCase{"SudoRefuses", "give", "exit:1",
                    "The rule for sudo could not be written. the rule was written to /private/etc/sudoers.d/zuvo-",
                    ", but sudo does not follow it."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosedLidTest, RulePresentStartsTheHelperWithoutAPrompt) {
  SimMac mac;
  putRule(mac);
  fs::create_directories(mac.profileDir());
  // Remembered on in closed-lid mode: turned on before the first request.
  std::ofstream(mac.settingsFile()) << R"({"remember":true,"on":true,"mode":"closed","minutes":30})";
  Worker w(mac);
  auto first = w.waitFor([](const Status&) { return true; });
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->on);
  EXPECT_TRUE(first->ruleInstalled);
  EXPECT_EQ(first->lidAccess, "granted");
  EXPECT_EQ(first->until, "");
  EXPECT_EQ(first->minutes, 30);
  EXPECT_TRUE(first->phase == "starting" || first->phase == "open") << first->phase;
  ASSERT_TRUE(w.waitForPhase("open"));
  EXPECT_EQ(mac.state().prompts, 0);
  EXPECT_EQ(mac.countCommand(kDisable), 1u);
  EXPECT_EQ(w.finish(), 0);
  // The worker's end leaves the flag file; the helper sees its parent gone.
  EXPECT_TRUE(fileExists(mac.flagFile()));
  mac.expectNothingLeft();
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_EQ(mac.state().sleeps, 0);
}

// The ways the administrator prompt is closed while it is open: the switch
// turned off, the worker killed, the worker's input ended (the app quits).
enum class PromptCloser { TurnOff, KillWorker, EndInput };

struct PromptClosedCase {
  const char* name;
  PromptCloser closer;
};

void PrintTo(const PromptClosedCase& c, std::ostream* os) { *os << c.name; }

class PromptClosedTest : public ::testing::TestWithParam<PromptClosedCase> {};

// The prompt's process is gone at once, and the password given afterwards
// writes no rule: only that process could have written it.
TEST_P(PromptClosedTest, AnAnswerAfterwardsInstallsNothing) {
  const PromptClosedCase& c = GetParam();
  SimMac mac;
  mac.prompt("hold");
  Worker w(mac);
  w.ok("setOptions", R"({"mode":"closed"})");
  EXPECT_EQ(w.ok("turnOn").phase, "starting");
  ASSERT_TRUE(eventually([&] { return mac.state().promptOpen; }));
  EXPECT_EQ(w.ok("status").phase, "starting");

  switch (c.closer) {
    case PromptCloser::TurnOff: {
      Status off = w.ok("turnOff");
      EXPECT_FALSE(off.on);
      EXPECT_EQ(off.phase, "off");  // no helper yet, so not "stopping"
      EXPECT_FALSE(fileExists(mac.flagFile()));
      break;
    }
    case PromptCloser::KillWorker:
      w.kill(SIGKILL);
      w.waitExit();
      break;
    case PromptCloser::EndInput:
      EXPECT_EQ(w.finish(), 0);
      break;
  }
  mac.expectNothingLeft();
  EXPECT_FALSE(mac.state().promptOpen);

  mac.prompt("give");
  EXPECT_TRUE(mac.state().rules.empty());
  EXPECT_EQ(mac.countCommand(kDisable), 0u);
  EXPECT_TRUE(helpersOf(mac).empty());
  EXPECT_FALSE(mac.state().sleepDisabled);
  if (c.closer != PromptCloser::TurnOff) return;
  // The start task ends without a helper, and the switch stays off, quietly.
  ASSERT_TRUE(w.log().waitForText("closed-lid mode ended before its helper started"));
  Status st = w.ok("status");
  EXPECT_FALSE(st.on);
  EXPECT_EQ(st.phase, "off");
  EXPECT_EQ(st.problem, "");
  EXPECT_FALSE(st.ruleInstalled);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
  EXPECT_TRUE(mac.state().rules.empty());
}

INSTANTIATE_TEST_SUITE_P(Closers, PromptClosedTest,
                         ::testing::Values(PromptClosedCase{"SwitchTurnedOff", PromptCloser::TurnOff},
                                           PromptClosedCase{"WorkerKilled", PromptCloser::KillWorker},
                                           PromptClosedCase{"InputEnded", PromptCloser::EndInput}),
                         [](const auto& info) { return std::string(info.param.name); });

// Turned on with the lid already closed: the helper gives the setting back at
// once, so sleep is never seen disabled, yet it holds the Mac: the phase is
// "closed", and turning off puts the Mac to sleep.
TEST(ClosedLidTest, TurnedOnWithTheLidClosed) {
  SimMac mac("closed");
  putRule(mac);
  Worker w(mac);
  w.ok("setOptions", R"({"mode":"closed"})");
  EXPECT_EQ(w.ok("turnOn").phase, "starting");
  auto closed = w.waitForPhase("closed");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->on);
  EXPECT_TRUE(closed->lidClosed);
  EXPECT_EQ(helpersOf(mac).size(), 1u);
  EXPECT_EQ(turnedOffWithTheLidClosed(w, mac).problem, "");
  EXPECT_EQ(mac.state().sleeps, 1);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// The panel promised sleep at the turn-off with the lid closed: a refused
// sleep is the problem, with pmset's reason, and a log line.
TEST(ClosedLidTest, SleepRefusedAtTurnOff) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  mac.lid("close");
  ASSERT_TRUE(w.waitFor([](const Status& s) { return s.phase == "closed" && !s.sleepDisabled; }));
  mac.sleepNow("refuse");
  EXPECT_EQ(turnedOffWithTheLidClosed(w, mac).problem,
            "The Mac could not be put to sleep. pmset: the system refused to sleep (exit status 1).");
  EXPECT_TRUE(w.log().waitForText("the helper could not put the machine to sleep"));
  EXPECT_EQ(mac.state().sleeps, 0);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, LidClosedAndOpenedWhileOn) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  Status armed = closedAndArmed(w);
  EXPECT_TRUE(armed.sleepDisabled);
  EXPECT_FALSE(armed.lidClosed);
  // From here on the switch stays on; before, the choice of mode may have had
  // an event of its own while still off.
  std::size_t from = w.events().size();

  mac.lid("close");
  // The helper lets the setting go back while the lid is closed; the phase
  // follows the lid all the same.
  auto closed = w.waitFor([](const Status& s) { return s.phase == "closed" && !s.sleepDisabled; });
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->lidClosed);

  mac.lid("open");
  auto reopened = w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; });
  ASSERT_TRUE(reopened);
  auto events = w.events();
  for (std::size_t i = from; i < events.size(); i++) EXPECT_TRUE(events[i].on) << i;

  // Turned off with the lid closed: sleep already enabled, so sleep is ordered.
  mac.lid("close");
  ASSERT_TRUE(w.waitFor([](const Status& s) { return s.phase == "closed" && !s.sleepDisabled; }));
  EXPECT_EQ(turnedOffWithTheLidClosed(w, mac).problem, "");
  EXPECT_EQ(mac.state().sleeps, 1);
  EXPECT_EQ(w.ok("status").problem, "");
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, HandOverToOpenKeepsTheHold) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  auto holds = mac.holding(1);
  ASSERT_EQ(holds.size(), 1u);
  auto helpers = helpersOf(mac);
  ASSERT_EQ(helpers.size(), 1u);

  Status st = w.ok("setOptions", R"({"mode":"open"})");
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.mode, "open");
  EXPECT_EQ(st.phase, "awake");
  std::size_t from = w.events().size();
  EXPECT_TRUE(w.log().waitForText("changed to awake while the lid is open"));

  // The helper reads "handover", ends without ordering sleep, and its end keeps the hold.
  ASSERT_TRUE(eventually([&] { return !halvo::processAlive(helpers[0]) || helpersOf(mac).empty(); }));
  ASSERT_TRUE(eventually([&] { return !fileExists(mac.flagFile()); }));
  EXPECT_TRUE(eventually([&] { return !mac.state().sleepDisabled; }));
  st = w.ok("status");
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.phase, "awake");
  EXPECT_EQ(st.problem, "");
  auto events = w.events();
  for (std::size_t i = from; i < events.size(); i++) EXPECT_EQ(events[i].phase, "awake");
  auto after = mac.state();
  EXPECT_EQ(after.sleeps, 0);
  // A new hold was placed for mode "open" before the helper was told; the one
  // left holds and nothing was ever dropped to none.
  ASSERT_EQ(after.assertions.size(), 1u);
  EXPECT_EQ(readText(mac.settingsFile()), "{\"remember\":false,\"on\":true,\"mode\":\"open\"}\n");

  // From here it is mode "open" as ever.
  EXPECT_FALSE(w.ok("turnOff").on);
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, ChangeToClosedWhileOnStartsTheHelper) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  w.ok("turnOn");
  Status st = w.ok("setOptions", R"({"mode":"closed"})");
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.phase, "starting");
  ASSERT_TRUE(w.waitForPhase("open"));
  EXPECT_TRUE(w.log().waitForText("changed to awake even with the lid closed"));
  // The helper's start replaced the hold of mode "open": still exactly one.
  EXPECT_EQ(mac.holding(1).size(), 1u);
  for (const auto& e : w.events()) EXPECT_TRUE(e.on);
  w.ok("turnOff");
  ASSERT_TRUE(w.waitForPhase("off"));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, FailedChangeToClosedFallsBackToOpen) {
  SimMac mac;
  mac.prompt("cancel");
  Worker w(mac);
  w.ok("turnOn");
  EXPECT_EQ(w.ok("setOptions", R"({"mode":"closed"})").phase, "starting");
  auto back = w.waitFor([](const Status& s) { return s.mode == "open" && !s.problem.empty(); });
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->on);
  EXPECT_EQ(back->phase, "awake");
  EXPECT_EQ(back->problem, "The administrator's password was not given.");
  // Still held by the hold of mode "open".
  EXPECT_EQ(mac.holding(1).size(), 1u);
  for (const auto& e : w.events()) EXPECT_TRUE(e.on);
  EXPECT_EQ(readText(mac.settingsFile()), "{\"remember\":false,\"on\":true,\"mode\":\"open\"}\n");
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, TurnOffWhileChangingToClosedEndsTheHoldAtOnce) {
  SimMac mac;
  mac.prompt("hold");
  Worker w(mac);
  w.ok("turnOn");
  w.ok("setOptions", R"({"mode":"closed"})");
  ASSERT_TRUE(eventually([&] { return mac.state().promptOpen; }));
  Status off = w.ok("turnOff");
  EXPECT_EQ(off.phase, "off");
  EXPECT_TRUE(mac.state().assertions.empty());
  // The prompt closed with the switch: a password given later writes nothing.
  mac.expectNothingLeft();
  mac.prompt("give");
  ASSERT_TRUE(w.log().waitForText("closed-lid mode ended before its helper started"));
  EXPECT_TRUE(mac.state().rules.empty());
  EXPECT_EQ(w.ok("status").problem, "");
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
  EXPECT_EQ(mac.countCommand(kDisable), 0u);
}

TEST(ClosedLidTest, StillEndingHelperRefusesAnotherStart) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  // Keeps the helper from finishing until its last pmset runs out of time.
  mac.fault("sudo", "hang");
  Status st = w.ok("turnOff");
  EXPECT_EQ(st.phase, "stopping");
  EXPECT_EQ(w.refused("turnOn"), "It is still turning off. Try again in a moment.");
  EXPECT_EQ(w.ok("status").phase, "stopping");

  // A sudo that never answers is ended at its time limit, the helper's and then
  // the worker's own: the turn-off ends, with the sentence that says why.
  auto off = w.waitForPhase("off");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->problem,
            "Sleep could not be enabled again. (" + mac.root() + "/usr/bin/sudo did not answer within 5s).");
  EXPECT_EQ(w.ok("status").phase, "off");
  mac.expectNothingLeft();
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();

  // Sleep stayed disabled, so the helper's record stayed: the next worker
  // enables sleep again once sudo answers.
  ASSERT_TRUE(mac.state().sleepDisabled);
  mac.fault("sudo", "none");
  Worker next(mac);
  EXPECT_TRUE(next.log().waitForText(kMended));
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_EQ(next.finish(), 0);
}

TEST(ClosedLidTest, StillHandingOverRefusesClosedAgain) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  mac.fault("sudo", "hang");
  EXPECT_EQ(w.ok("setOptions", R"({"mode":"open"})").phase, "awake");
  EXPECT_EQ(w.refused("setOptions", R"({"mode":"closed","minutes":20})"),
            "It is still changing over. Try again in a moment.");
  Status st = w.ok("status");
  EXPECT_EQ(st.mode, "open");
  EXPECT_EQ(st.minutes, 20);
  EXPECT_EQ(st.phase, "awake");
  mac.fault("sudo", "none");
  for (const auto& l : mac.leftovers())
    if (l.find(" sudo ") != std::string::npos) ::kill(std::atoi(l.c_str()), SIGKILL);
  ASSERT_TRUE(eventually([&] { return helpersOf(mac).empty(); }));
  EXPECT_TRUE(eventually([&] { return !mac.state().sleepDisabled; }));
  EXPECT_EQ(w.ok("status").phase, "awake");
  EXPECT_EQ(mac.holding(1).size(), 1u);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, KillingTheWorkerLetsTheHelperEnableSleep) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  ASSERT_TRUE(mac.state().sleepDisabled);
  w.kill(SIGKILL);
  w.waitExit();
  EXPECT_TRUE(eventually([&] { return !mac.state().sleepDisabled; }));
  mac.expectNothingLeft();
  EXPECT_EQ(mac.state().sleeps, 0);
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_TRUE(fileExists(mac.flagFile()));
}

TEST(ClosedLidTest, HelperThatCannotDisableSleep) {
  SimMac mac;
  putRule(mac);
  mac.fault("pmset", "exit:1");
  Worker w(mac);
  w.ok("setOptions", R"({"mode":"closed"})");
  w.ok("turnOn");
  // The states from before turnOn are off too, but without a problem.
  auto off = w.waitFor([](const Status& s) { return !s.on && !s.problem.empty(); });
  ASSERT_TRUE(off);
  EXPECT_EQ(off->phase, "off");
  EXPECT_EQ(off->problem,
            "Sleep could not be disabled. could not disable sleep: pmset: simulated failure (exit status 1).");
  EXPECT_TRUE(w.log().waitForText("the helper ended: " + off->problem));
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// A helper killed without its own clean-up: the worker enables sleep again.
struct KilledHelperCase {
  const char* name;
  const char* sudoFault;  // while the worker tries to enable sleep again
  bool sleepLeftDisabled;
  std::string problem;
};

void PrintTo(const KilledHelperCase& c, std::ostream* os) { *os << c.name; }

class KilledHelperTest : public ::testing::TestWithParam<KilledHelperCase> {};

TEST_P(KilledHelperTest, WorkerEnablesSleepAgain) {
  const KilledHelperCase& c = GetParam();
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  ASSERT_TRUE(mac.state().sleepDisabled);
  auto helpers = helpersOf(mac);
  ASSERT_EQ(helpers.size(), 1u);
  if (*c.sudoFault) mac.fault("sudo", c.sudoFault);
  std::size_t enablesBefore = mac.countCommand(kEnable);

  ::kill(helpers[0], SIGKILL);
  auto off = w.waitFor([](const Status& s) { return !s.on; });
  ASSERT_TRUE(off);
  EXPECT_EQ(off->phase, "off");
  EXPECT_EQ(off->problem, c.problem);
  EXPECT_EQ(mac.state().sleepDisabled, c.sleepLeftDisabled);
  EXPECT_EQ(mac.countCommand(kEnable), enablesBefore + 1);  // once, through the rule
  EXPECT_EQ(mac.state().sleeps, 0);
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_EQ(readText(mac.settingsFile()), "{\"remember\":false,\"on\":false,\"mode\":\"closed\"}\n");
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Mend, KilledHelperTest,
    ::testing::Values(KilledHelperCase{"SleepEnabledAgain", "", false, "It stopped: signal: killed."},
                      KilledHelperCase{"EnablingFails", "exit:1", true,
                                       "It stopped: signal: killed. Sleep could not be enabled again. sudo: "
                                       "simulated failure (exit status 1)."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sleep is never left disabled ----

// A worker in closed-lid mode and its helper killed together, with no app:
// the worker stopped first, so that neither can clean up after the other.
void killedTogetherWhileArmed(const SimMac& mac) {
  Worker w(mac);
  closedAndArmed(w);
  auto helpers = helpersOf(mac);
  ASSERT_EQ(helpers.size(), 1u);
  w.kill(SIGSTOP);
  ::kill(helpers[0], SIGKILL);
  w.kill(SIGKILL);
  w.waitExit();
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, WorkerAndHelperKilledTogetherThenANewWorker) {
  SimMac mac;
  putRule(mac);
  ASSERT_NO_FATAL_FAILURE(killedTogetherWhileArmed(mac));
  ASSERT_TRUE(mac.state().sleepDisabled);
  std::size_t enables = mac.countCommand(kEnable);

  Worker w(mac);
  EXPECT_TRUE(w.log().waitForText(kMended));
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_EQ(mac.countCommand(kEnable), enables + 1);  // through the rule, once
  EXPECT_TRUE(eventually([&] { return !w.ok("status").sleepDisabled; }));
  EXPECT_EQ(w.finish(), 0);

  // Mended once: the worker after it has nothing to do.
  Worker again(mac);
  EXPECT_FALSE(again.ok("status").sleepDisabled);
  EXPECT_EQ(again.finish(), 0);
  EXPECT_EQ(mac.countCommand(kEnable), enables + 1);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, SleepDisabledBySomeoneElseIsLeftAlone) {
  SimMac mac;
  putRule(mac);
  mac.disableSleep(true);
  Worker w(mac);
  // The look for a helper's record comes before the first probe.
  EXPECT_TRUE(w.ok("status").sleepDisabled);
  EXPECT_EQ(w.finish(), 0);
  EXPECT_TRUE(mac.state().sleepDisabled);
  EXPECT_EQ(mac.countCommand(kEnable), 0u);
  EXPECT_EQ(w.log().count(kMended), 0u);
}

// Whether a process has ended but not been reaped by its parent.
bool zombie(pid_t pid) {
  std::string stat = readText(fmt::format("/proc/{}/stat", pid));
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The helper running for the flag file, as soon as it is there (looked for
// every millisecond, so that a kill "at 0 ms" comes right after its start);
// 0 when none comes.
pid_t helperOnceStarted(const SimMac& mac) {
  pid_t helper = 0;
  halvo::testing::eventually([&] {
    auto pids = helpersOf(mac);
    if (!pids.empty()) helper = pids[0];
    return helper != 0;
  }, kPatience, 1ms);
  return helper;
}

// When to kill: fixed moments from the helper's first ones on, and a few
// random ones from a seed that the test's output shows. ZUVO_KILL_SEED repeats
// a run.
struct KillPlan {
  std::uint64_t seed;
  std::vector<int> delaysMs;
};

KillPlan killPlan() {
  const char* given = std::getenv("ZUVO_KILL_SEED");
  std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  std::mt19937_64 random(seed);
  KillPlan plan{seed, {0, 5, 20, 50, 200}};
  std::uniform_int_distribution<int> later(0, 1500);
  for (int i = 0; i < 3; i++) plan.delaysMs.push_back(later(random));
  return plan;
}

struct KillCase {
  const char* name;
  const char* sudoFault;  // "" for a sudo pmset that answers at once
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class HelperKilledTest : public ::testing::TestWithParam<KillCase> {};

// A helper killed while what it started still runs: that is ended and waited
// for before the worker looks at the sleep setting.
TEST_P(HelperKilledTest, SleepIsEnabledOnceNothingOfOursRuns) {
  const KillCase& c = GetParam();
  SimMac mac;
  putRule(mac);
  // Slow through sudo only, so that the worker's own look at the setting is quick.
  if (*c.sudoFault) mac.fault("sudo", c.sudoFault);
  Worker w(mac);
  w.ok("setOptions", R"({"mode":"closed"})");
  KillPlan plan = killPlan();
  SCOPED_TRACE(fmt::format("ZUVO_KILL_SEED={} delays {} ms", plan.seed, fmt::join(plan.delaysMs, ", ")));
  for (int delay : plan.delaysMs) {
    SCOPED_TRACE(fmt::format("killed {} ms after it started", delay));
    EXPECT_TRUE(w.ok("turnOn").on);
    pid_t helper = helperOnceStarted(mac);
    ASSERT_NE(helper, 0);
    // The fault under test: a kill at a chosen moment of the helper's life.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(helper, SIGKILL);

    // Asked, not awaited as an event: events show the state at intervals, and a
    // helper killed at once may come and go between two of them.
    Status st;
    ASSERT_TRUE(eventually([&] {
      st = w.ok("status");
      return !st.on;
    }));
    EXPECT_EQ(st.phase, "off");
    EXPECT_TRUE(st.problem.starts_with("It stopped: signal: killed.")) << st.problem;
    mac.expectNothingLeft();
    EXPECT_FALSE(mac.state().sleepDisabled);
  }
  EXPECT_FALSE(w.ok("status").on);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
  EXPECT_FALSE(mac.state().sleepDisabled);
}

INSTANTIATE_TEST_SUITE_P(Kills, HelperKilledTest,
                         ::testing::Values(KillCase{"PmsetAnswersAtOnce", ""},
                                           KillCase{"SlowSudoPmset", "delay:500ms"}),
                         [](const auto& info) { return std::string(info.param.name); });

class WorkerGroupSignalTest : public ::testing::TestWithParam<int> {};

// Closing the terminal that runs the worker: the signal reaches the worker's
// group, not the helper's own, and the helper sees its worker gone.
TEST_P(WorkerGroupSignalTest, HelperEnablesSleepAgain) {
  SimMac mac;
  putRule(mac);
  Worker w(mac, {}, {}, halvo::Group::OwnNew);
  closedAndArmed(w);
  ASSERT_TRUE(mac.state().sleepDisabled);
  ASSERT_EQ(::kill(-w.pid(), GetParam()), 0);
  EXPECT_EQ(w.waitExit(), -1);  // ended by the signal
  mac.expectNothingLeft();
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_EQ(mac.state().sleeps, 0);
  EXPECT_TRUE(mac.state().assertions.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, WorkerGroupSignalTest, ::testing::Values(SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(ClosedLidTest, AWorkerNotYetReapedCountsAsGone) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  w.kill(SIGKILL);
  // Nobody reaps the worker yet: the helper must not wait for that.
  mac.expectNothingLeft();
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_TRUE(zombie(w.pid()));
  w.waitExit();
}

// ---- sleep enabled again at login ----

// The arguments of the Exec line of the entry left for the login; none
// without one.
std::vector<std::string> repairCommand(const SimMac& mac) {
  std::istringstream entry(readText(mac.repairEntry()));
  for (std::string line; std::getline(entry, line);)
    if (line.starts_with("Exec=")) return halvo::desktop_entry::execArguments(line.substr(5)).value_or(std::vector<std::string>{});
  return {};
}

TEST(ClosedLidTest, FirstUseLeavesTheRepairEntryOnce) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  // Kept awake with the lid open only: no helper, nothing to mend at login.
  w.ok("turnOn");
  w.ok("turnOff");
  EXPECT_FALSE(fileExists(mac.repairEntry()));

  closedAndArmed(w);
  const std::string left = "left " + mac.repairEntry() + ", which enables sleep again at login if it was left disabled";
  EXPECT_TRUE(w.log().waitForText(left));
  // The simulated Mac's root goes with it, as only it makes the run at login
  // act on that Mac.
  EXPECT_EQ(repairCommand(mac),
            (std::vector<std::string>{"/usr/bin/env", "ZUVO_SYSTEM_ROOT=" + mac.root(), ZUVO_WORKER, "-repair"}));
  EXPECT_NE(readText(mac.repairEntry()).find(std::string("\nTryExec=") + ZUVO_WORKER + "\n"), std::string::npos);
  const ino_t first = inodeOf(mac.repairEntry());

  // Used again, the entry already reads as it should: it is not written again.
  w.ok("turnOff");
  ASSERT_TRUE(w.waitForPhase("off"));
  closedAndArmed(w);
  EXPECT_EQ(inodeOf(mac.repairEntry()), first);
  EXPECT_EQ(w.log().count(left), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mac.configDir() + "/autostart")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"zuvo-repair.desktop"}) << "nothing left beside it";
  w.ok("turnOff");
  ASSERT_TRUE(w.waitForPhase("off"));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, EverythingKilledThenTheLoginEnablesSleep) {
  SimMac mac;
  putRule(mac);
  ASSERT_NO_FATAL_FAILURE(killedTogetherWhileArmed(mac));
  ASSERT_TRUE(mac.state().sleepDisabled);
  ASSERT_NE(readText(mac.recordFile()), "");
  const std::size_t enables = mac.countCommand(kEnable);

  // The login runs the entry's command in its own session's environment.
  auto command = repairCommand(mac);
  ASSERT_FALSE(command.empty()) << "no entry for the login";
  auto login = [&] {
    return halvo::run({.path = command[0], .args = {command.begin() + 1, command.end()}, .env = mac.loginEnv()},
                      halvo::Collect::Separate);
  };
  auto run = login();
  EXPECT_TRUE(run.status) << run.err;
  EXPECT_EQ(run.err, kMended + "\n");
  EXPECT_FALSE(mac.state().sleepDisabled);
  EXPECT_EQ(readText(mac.recordFile()), "") << "the record is cleared";
  EXPECT_EQ(mac.countCommand(kEnable), enables + 1);  // through the rule, once

  // The next login has nothing to do.
  run = login();
  EXPECT_TRUE(run.status) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mac.countCommand(kEnable), enables + 1);
  mac.expectNothingLeft();
}

TEST(ClosedLidTest, RepairWhileAHelperRunsLeavesSleepToIt) {
  SimMac mac;
  putRule(mac);
  Worker w(mac);
  closedAndArmed(w);
  const std::size_t enables = mac.countCommand(kEnable);

  // As at a login where zuvo opened and turned closed-lid mode on again first.
  auto run = halvo::run({.path = ZUVO_WORKER, .args = {"-repair"}, .env = mac.env()}, halvo::Collect::Separate);
  EXPECT_TRUE(run.status) << run.err;
  EXPECT_TRUE(run.err.starts_with("left to the helper that still runs: ")) << run.err;
  EXPECT_TRUE(mac.state().sleepDisabled);
  EXPECT_EQ(mac.countCommand(kEnable), enables);
  EXPECT_EQ(w.ok("status").phase, "open");

  w.ok("turnOff");
  ASSERT_TRUE(w.waitForPhase("off"));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// A -repair run on a Mac left in some state, and what it leaves.
struct RepairCase {
  const char* name;
  bool profileFolder;
  std::optional<std::string> record;  // the helper record's text; none for no file
  bool sleepDisabled;
  const char* sudoFault;  // "" for a sudo that answers
  bool succeeds;
  std::string err;  // its standard error
  bool sleepDisabledAfter;
  std::optional<std::string> recordAfter;
  std::size_t enables;  // sleep enabled through the rule
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class RepairRunTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairRunTest, MendsOnlyWhatAHelperLeft) {
  const RepairCase& c = GetParam();
  SimMac mac;
  putRule(mac);
  if (c.profileFolder) fs::create_directories(mac.profileDir());
  if (c.record) std::ofstream(mac.recordFile(), std::ios::binary) << *c.record;
  mac.disableSleep(c.sleepDisabled);
  if (*c.sudoFault) mac.fault("sudo", c.sudoFault);
  auto before = mac.commands();

  auto run = halvo::run({.path = ZUVO_WORKER, .args = {"-repair"}, .env = mac.env()}, halvo::Collect::Separate);
  EXPECT_EQ(run.status.has_value(), c.succeeds) << (run.status ? "" : run.status.error().text());
  if (!c.succeeds) {
    EXPECT_EQ(run.status.error().text(), "exit status 1");
  }
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(mac.state().sleepDisabled, c.sleepDisabledAfter);
  EXPECT_EQ(mac.countCommand(kEnable), c.enables);
  EXPECT_EQ(mac.countCommand(kDisable), 0u);
  EXPECT_EQ(fileExists(mac.profileDir()), c.profileFolder) << "no folder is made";
  if (c.recordAfter) {
    EXPECT_EQ(readText(mac.recordFile()), *c.recordAfter);
  } else {
    EXPECT_FALSE(fileExists(mac.recordFile())) << "no record is made";
  }
  if (c.enables == 0) {
    EXPECT_EQ(mac.commands(), before) << "no tool run";
  }
  mac.expectNothingLeft();
}

const std::string kNotEnabled =
    "could not enable sleep again, left disabled by a helper that ended with its worker: sudo: simulated failure "
    "(exit status 1)\n";

INSTANTIATE_TEST_SUITE_P(
    States, RepairRunTest,
    ::testing::Values(
        RepairCase{"NoProfileFolder", false, std::nullopt, false, "", true, "", false, std::nullopt, 0},
        RepairCase{"NoRecordAndSleepDisabledBySomeoneElse", true, std::nullopt, true, "", true, "", true,
                   std::nullopt, 0},
        RepairCase{"ClearedRecordAndSleepDisabledBySomeoneElse", true, "", true, "", true, "", true, "", 0},
        RepairCase{"RecordLeftWithSleepEnabled", true, "4242\n", false, "", true, "", false, "", 0},
        RepairCase{"RecordLeftWithSleepDisabled", true, "4242\n", true, "", true, kMended + "\n", false, "", 1},
        RepairCase{"EnablingFails", true, "4242\n", true, "exit:1", false, kNotEnabled, true, "4242\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuvo
