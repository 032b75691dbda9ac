// The simulated Mac through its real processes: zuvo-sim and the stand-ins it
// lays out, run the way the worker runs them.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "halvo/wire/json.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/process.hpp"
#include "halvo/testing/eventually.hpp"
#include "zuvo/stand-ins/rule_script.hpp"

namespace fs = std::filesystem;
using halvo::Collect;
using namespace std::chrono_literals;

namespace {

// Brings success and failure to one text, so tests compare exit statuses, signals and failed
// starts in the same way.
std::string statusText(const halvo::Result<void>& r) { return r ? "exit status 0" : r.error().text(); }

// A file that cannot be opened reads as "".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result points into v, so v must outlive it; null means there is no such key.
const halvo::json::Value* member(const halvo::json::Value& v, std::string_view key) {
  for (const auto& [k, m] : v.members)
    if (k == key) return &m;
  return nullptr;
}

// Waits for a child's end, at most `limit`; a child still running then is killed.
std::optional<std::string> waitWithin(halvo::Child& child, std::chrono::seconds limit) {
  // The wait blocks, so it runs on a thread of its own while this one keeps the time.
  auto done = std::async(std::launch::async, [&] { return statusText(child.wait()); });
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  // The kill comes before the second get, which would otherwise block for as long as the child
  // runs. That get also makes sure the other thread is done with the child before the caller
  // touches it again.
  child.kill(SIGKILL);
  done.get();
  return std::nullopt;
}

// Gives each test a fresh simulated Mac in its own temporary folder. Tests change settings through
// zuvo-sim, run tools by their Mac paths, and read the outcome from the state's JSON or the log,
// so they share no memory with the processes under test.
class SimMac : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = (fs::temp_directory_path() / "zuvo-sim-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why base is a string that can be changed.
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    // init resolves links in the folder's path as well, and some expected messages contain this
    // path, so both must use the same form.
    root_ = fs::canonical(base).string();
    auto init = sim({"init", root_});
    ASSERT_TRUE(init.status.has_value()) << init.err;
    // Sudo rules name the user by login, so the tests need the real login of whoever runs them.
    auto user = halvo::platform::lookupUser(::getuid());
    ASSERT_TRUE(user.has_value());
    login_ = user->login;
    // For user id 501 this is /private/etc/sudoers.d/zuvo-501, a Mac path: the root has to be put
    // in front to find the file on this machine.
    rulePath_ = "/private/etc/sudoers.d/zuvo-" + std::to_string(::getuid());
  }
  void TearDown() override {
    // With an error code a failed removal does not throw and so does not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  halvo::RunOutput sim(std::vector<std::string> args) {
    return halvo::run({.path = ZUVO_SIM, .args = std::move(args)}, Collect::Separate);
  }
  void simOk(std::vector<std::string> args) {
    auto r = sim(args);
    // A failed assertion leaves only this helper: the failure is recorded, but the calling test
    // goes on.
    ASSERT_TRUE(r.status.has_value()) << r.err;
  }
  // Runs the stand-in at a Mac path as the worker would.
  halvo::RunOutput tool(std::string_view macPath, std::vector<std::string> args) {
    return halvo::run({.path = root_ + std::string(macPath), .args = std::move(args)}, Collect::Separate);
  }
  halvo::json::Value state() {
    auto r = sim({"state", root_});
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. Text that
    // does not parse gives an empty value, in which every key is missing.
    EXPECT_TRUE(r.status.has_value()) << r.err;
    auto v = halvo::json::parse(r.out);
    EXPECT_TRUE(v.has_value()) << r.out;
    return v ? *v : halvo::json::Value{};
  }
  std::string field(std::string_view key) {
    // Kept in a variable because member returns a pointer into it. A string comes back without its
    // quotes, anything else as its raw JSON, such as "-1", "true" or "[]"; a missing key gives "".
    auto st = state();
    auto m = member(st, key);
    return m ? (m->type == halvo::json::Value::Type::String ? m->text : m->raw) : "";
  }
  // Polls the state until pred holds.
  bool eventually(const std::function<bool(const halvo::json::Value&)>& pred) {
    return halvo::testing::eventually([&] { return pred(state()); }, halvo::testing::kPatience, 20ms);
  }
  std::vector<std::string> logLines() {
    auto r = sim({"log", root_});
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string ruleText(std::string_view login) {
    // Allows exactly three command lines, arguments included. Tests compare the installed file
    // with this text byte for byte.
    return "# Written by zuvo, so that it can keep this Mac awake after its lid is closed\n"
           "# without asking for an administrator's password each time. Remove this file to undo it.\n" +
           std::string(login) +
           " ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0, "
           "/usr/bin/pmset sleepnow\n";
  }
  std::vector<std::string> ruleScriptArgs(std::string_view text, bool admin = true) {
    // The shell part comes from the shared constant. The tests rely on the layout of the list: the
    // script body stands at index 3, and the rule text is the last argument, which the script
    // receives in argv.
    std::string body = "set f to quoted form of \"" + rulePath_ +
                       "\"\ndo shell script \"umask 077; mkdir -p \" & quoted form of \"/private/etc/sudoers.d\"" +
                       std::string(zuvo::sim::kRuleShellTail) + (admin ? " with administrator privileges" : "");
    return {"-e", "on run argv", "-e", body, "-e", "end run", std::string(text)};
  }
  void installRule(std::string_view name, std::string_view text, mode_t mode = 0440) {
    // The text goes in as it is, even when it is no valid rule, so tests can plant broken ones.
    // The mode is set afterwards, because sudo's verdict depends on it.
    simOk({"sudoers", root_, std::string(name), std::string(text)});
    ::chmod((root_ + "/private/etc/sudoers.d/" + std::string(name)).c_str(), mode);
  }

  std::string root_, login_, rulePath_;
};

TEST_F(SimMac, CaffeinateHoldsUntilTheWatchedProcessEnds) {
  auto watched = halvo::Child::spawn({.path = "/bin/sleep", .args = {"600"}});
  ASSERT_TRUE(watched.has_value());
  // The script at this path replaces itself with zuvo-sim through exec, so the child's process id
  // is also the one in the assertion record.
  auto caf = halvo::Child::spawn({.path = root_ + "/usr/bin/caffeinate",
                                  .args = {"-i", "-d", "-w", std::to_string(watched->pid())},
                                  .err = halvo::Stdio::Inherit});
  ASSERT_TRUE(caf.has_value());
  // Compared as raw JSON, so the order of the keys and the lack of spaces count too.
  std::string want = "[{\"pid\":" + std::to_string(caf->pid()) + ",\"display\":true,\"watch\":" +
                     std::to_string(watched->pid()) + "}]";
  // The child records its assertion in its own time; asking pmset before that would find nothing
  // held.
  ASSERT_TRUE(eventually([&](const auto& st) { return member(st, "assertions")->raw == want; }))
      << field("assertions");
  auto report = tool("/usr/bin/pmset", {"-g"});
  // -i holds off idle sleep and -d display sleep, so each adds its remark to a different line.
  EXPECT_NE(report.out.find(" sleep                1 (sleep prevented by caffeinate)\n"), std::string::npos);
  EXPECT_NE(report.out.find(" displaysleep         10 (display sleep prevented by caffeinate)\n"),
            std::string::npos);

  // Killed and then reaped at once, so that no zombie keeps the watched process id in use.
  watched->kill(SIGKILL);
  (void)watched->wait();
  EXPECT_EQ(waitWithin(*caf, 10s), "exit status 0");
  EXPECT_EQ(field("assertions"), "[]");
  EXPECT_EQ(tool("/usr/bin/pmset", {"-g"}).out.find("prevented"), std::string::npos);
}

TEST_F(SimMac, AKilledCaffeinateHoldsNoMore) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    // The watched process is this test itself, which outlives the loop, so only the signal can end
    // caffeinate.
    auto caf = halvo::Child::spawn(
        {.path = root_ + "/usr/bin/caffeinate", .args = {"-i", "-w", std::to_string(::getpid())}});
    ASSERT_TRUE(caf.has_value());
    std::string want = "[{\"pid\":" + std::to_string(caf->pid()) + ",\"display\":false,\"watch\":" +
                       std::to_string(::getpid()) + "}]";
    ASSERT_TRUE(eventually([&](const auto& st) { return member(st, "assertions")->raw == want; }));
    caf->kill(sig);
    // SIGTERM has to show as a death by signal, not as an ordinary exit status.
    EXPECT_EQ(waitWithin(*caf, 10s), sig == SIGTERM ? "signal: terminated" : "signal: killed");
    // A SIGKILL leaves the record behind; the state shows only live holders.
    EXPECT_EQ(field("assertions"), "[]");
  }
}

TEST_F(SimMac, CaffeinateRefusesOtherCommandLines) {
  std::string me = std::to_string(::getpid());
  // Only -i, then optionally -d, then -w with a process id is accepted. The cases break this by a
  // missing part, a changed order, a bad id ("abc", "0"), another option, a repeated one or an
  // extra word.
  const std::vector<std::string> cases[] = {
      {},
      {"-i"},
      {"-d", "-i", "-w", me},
      {"-i", "-w"},
      {"-i", "-w", "abc"},
      {"-i", "-w", "0"},
      {"-s", "-w", me},
      {"-i", "-t", "5"},
      {"-i", "-w", me, "extra"},
      {"-i", "-d", "-d", "-w", me},
  };
  for (const auto& args : cases) {
    auto r = tool("/usr/bin/caffeinate", args);
    EXPECT_EQ(statusText(r.status), "exit status 2") << ::testing::PrintToString(args);
    EXPECT_TRUE(r.err.starts_with("caffeinate: the simulated Mac understands only")) << r.err;
  }
  // A refused run must not leave an assertion behind.
  EXPECT_EQ(field("assertions"), "[]");
}

TEST_F(SimMac, IoregAndPmsetReportTheMachineAsItStands) {
  const std::vector<std::string> ioregArgs = {"-r", "-k", "AppleClamshellState", "-d", "4"};
  // The first text is the lid setting, the second the line that ioreg must then print. Without a
  // lid it prints nothing at all.
  const std::pair<std::string, std::string> lids[] = {
      {"open", "  |   \"AppleClamshellState\" = No\n"},
      {"close", "  |   \"AppleClamshellState\" = Yes\n"},
      {"none", ""},
  };
  for (const auto& [lid, line] : lids) {
    simOk({"lid", root_, lid});
    auto r = tool("/usr/sbin/ioreg", ioregArgs);
    EXPECT_TRUE(r.status.has_value());
    // Searching for an empty text succeeds in any output, so the case without a lid needs a
    // comparison of its own.
    if (line.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.starts_with("+-o IOPMrootDomain  <class IOPMrootDomain")) << r.out;
    }
  }
  EXPECT_EQ(statusText(tool("/usr/sbin/ioreg", {"-l"}).status), "exit status 2");

  // A fresh machine starts at 0, so 1 goes first to prove a change, and 0 then proves the way
  // back.
  for (std::string v : {"1", "0"}) {
    simOk({"disablesleep", root_, v});
    auto r = tool("/usr/bin/pmset", {"-g"});
    EXPECT_TRUE(r.status.has_value());
    EXPECT_TRUE(r.out.starts_with("System-wide power settings:\n SleepDisabled\t\t" + v + "\nCurrently in use:\n"))
        << r.out;
    EXPECT_EQ(field("sleepDisabled"), v == "1" ? "true" : "false");
  }
}

TEST_F(SimMac, PmsetReportsThePowerSourceTheChargeAndTheSpeedLimit) {
  // A fresh Mac: on AC power, without a battery, never held back.
  const std::string notes =
      "Note: No thermal warning level has been recorded\n"
      "Note: No performance warning level has been recorded\n";
  // The third note gives way to the power notice once a speed limit is set; the first two stay.
  const std::string calm = notes + "Note: No CPU power status has been recorded\n";
  EXPECT_EQ(tool("/usr/bin/pmset", {"-g", "batt"}).out, "Now drawing from 'AC Power'\n");
  EXPECT_EQ(tool("/usr/bin/pmset", {"-g", "therm"}).out, calm);
  EXPECT_EQ(field("power"), "ac");
  // The state shows "none" as the number -1, while the commands take and print the word.
  EXPECT_EQ(field("battery"), "-1");
  EXPECT_EQ(field("speedLimit"), "-1");

  // The battery's line after "Now drawing from ...".
  auto line = [](std::string_view rest) {
    return " -InternalBattery-0 (id=4325475)\t" + std::string(rest) + " present: true\n";
  };
  struct Case {
    const char* power;
    const char* battery;
    std::string want;
  };
  // The pairs sit on the edges. On AC, 79 still charges, 80 does not and 100 counts as charged; on
  // battery, 0 still gets its line with no time left. A source without a battery prints the first
  // line alone.
  const Case cases[] = {
      {"battery", "42", "Now drawing from 'Battery Power'\n" + line("42%; discharging; 3:30 remaining")},
      {"battery", "0", "Now drawing from 'Battery Power'\n" + line("0%; discharging; 0:00 remaining")},
      {"ac", "100", "Now drawing from 'AC Power'\n" + line("100%; charged; 0:00 remaining")},
      {"ac", "80", "Now drawing from 'AC Power'\n" + line("80%; AC attached; not charging")},
      {"ac", "79", "Now drawing from 'AC Power'\n" + line("79%; charging; (no estimate)")},
      {"ups", "5", "Now drawing from 'UPS Power'\n" + line("5%; charging; (no estimate)")},
      {"ups", "none", "Now drawing from 'UPS Power'\n"},
      {"battery", "none", "Now drawing from 'Battery Power'\n"},
  };
  for (const auto& c : cases) {
    // Each case sets both values, so nothing carries over from the one before.
    simOk({"power", root_, c.power});
    simOk({"battery", root_, c.battery});
    auto r = tool("/usr/bin/pmset", {"-g", "batt"});
    EXPECT_EQ(statusText(r.status), "exit status 0");
    EXPECT_EQ(r.out, c.want) << c.power << " " << c.battery;
    EXPECT_EQ(field("power"), c.power);
    EXPECT_EQ(field("battery"), std::string(c.battery) == "none" ? "-1" : c.battery);
  }

  simOk({"speedlimit", root_, "40"});
  EXPECT_EQ(field("speedLimit"), "40");
  std::string hot = tool("/usr/bin/pmset", {"-g", "therm"}).out;
  // The notice carries the current time, so a pattern stands in for it. The match covers the whole
  // output, which also rules out extra lines.
  EXPECT_TRUE(std::regex_match(hot, std::regex(notes +
                                               "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000 CPU Power notify\n"
                                               "\tCPU_Scheduler_Limit \t= 100\n"
                                               "\tCPU_Available_CPUs \t= 8\n"
                                               "\tCPU_Speed_Limit \t= 40\n")))
      << hot;
  simOk({"speedlimit", root_, "none"});
  EXPECT_EQ(tool("/usr/bin/pmset", {"-g", "therm"}).out, calm);

  // Values out of range are refused and change nothing.
  simOk({"power", root_, "battery"});
  // These settings differ from a fresh machine's, so a refused command that reset a value would be
  // noticed as well. A limit of 100 is still a limit and not the same as none.
  simOk({"battery", root_, "9"});
  simOk({"speedlimit", root_, "100"});
  // "-1" is refused although the state shows it for none. "9%" has a trailing character, "" has no
  // digits, and the first and last rows have a word too few or too many.
  const std::vector<std::string> bogus[] = {
      {"power", root_, "mains"},  {"power", root_},
      {"battery", root_, "101"},  {"battery", root_, "-1"},
      {"battery", root_, "9%"},   {"battery", root_, ""},
      {"speedlimit", root_, "x"}, {"speedlimit", root_, "1000"},
      {"speedlimit", root_, "40", "50"},
  };
  for (const auto& args : bogus) {
    EXPECT_EQ(statusText(sim(args).status), "exit status 2") << fmt::format("{}", fmt::join(args, " "));
  }
  EXPECT_EQ(field("power"), "battery");
  EXPECT_EQ(field("battery"), "9");
  EXPECT_EQ(field("speedLimit"), "100");

  // A new init starts over from the fresh Mac.
  simOk({"init", root_});
  EXPECT_EQ(tool("/usr/bin/pmset", {"-g", "batt"}).out, "Now drawing from 'AC Power'\n");
  EXPECT_EQ(tool("/usr/bin/pmset", {"-g", "therm"}).out, calm);
}

TEST_F(SimMac, EachRootIsAMachineOfItsOwn) {
  // The second root lies inside the first, so TearDown removes both.
  std::string other = root_ + "/other";
  simOk({"init", other, "--lid", "none"});
  simOk({"lid", root_, "closed"});
  EXPECT_EQ(field("lid"), "closed");
  // The tool helper is tied to this test's root, so the other machine's ioreg is started by its
  // full path. Its empty output shows that closing the first lid did not reach it.
  auto r = halvo::run({.path = other + "/usr/sbin/ioreg", .args = {"-r", "-k", "AppleClamshellState", "-d", "4"}},
                      Collect::Separate);
  EXPECT_EQ(r.out, "");
}

TEST_F(SimMac, PmsetChangesNothingWithoutRoot) {
  // Both command lines are well formed and fail only for want of root, with status 1. The
  // malformed ones further down end with 2, so a test can tell the two refusals apart.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-a", "disablesleep", "1"}, std::vector<std::string>{"sleepnow"}}) {
    auto r = tool("/usr/bin/pmset", args);
    EXPECT_EQ(statusText(r.status), "exit status 1");
    EXPECT_NE(r.err.find("must be run as root"), std::string::npos) << r.err;
  }
  EXPECT_EQ(statusText(tool("/usr/bin/pmset", {"-a", "disablesleep", "2"}).status), "exit status 2");
  EXPECT_EQ(statusText(tool("/usr/bin/pmset", {"-g", "assertions"}).status), "exit status 2");
  EXPECT_EQ(statusText(tool("/usr/bin/pmset", {"-g", "batt", "-v"}).status), "exit status 2");
  EXPECT_EQ(field("sleepDisabled"), "false");
  EXPECT_EQ(field("sleeps"), "0");
}

TEST_F(SimMac, SudoRefusesWithoutAValidRuleForTheCallingUser) {
  // With -l sudo only tells whether the command would be allowed; without it the command runs.
  // Both must give the same answer.
  const std::vector<std::string> check = {"-n", "-l", "/usr/bin/pmset", "-a", "disablesleep", "1"};
  const std::vector<std::string> change = {"-n", "/usr/bin/pmset", "-a", "disablesleep", "1"};
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // Each case spoils one thing: the colon after NOPASSWD is missing, the file is one sudo skips,
  // or the user or the command is another. The login with an "x" added also catches a comparison
  // that looks only at the beginning of the name.
  const Case cases[] = {
      {"no rule", [] {}},
      {"a rule visudo rejects",
       [&] { installRule("zuvo-1", login_ + " ALL=(root) NOPASSWD /usr/bin/pmset -a disablesleep 1\n"); }},
      {"a rule file with a dot in its name", [&] { installRule("zuvo-1.tmp", ruleText(login_)); }},
      {"a world-writable rule file", [&] { installRule("zuvo-1", ruleText(login_), 0666); }},
      {"a rule for another user", [&] { installRule("zuvo-1", ruleText(login_ + "x")); }},
      {"a rule for other commands", [&] { installRule("zuvo-1", login_ + " ALL=(root) NOPASSWD: /usr/bin/true\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for each case, so a rule planted earlier cannot decide a later one.
    fs::remove_all(root_ + "/private/etc/sudoers.d");
    fs::create_directories(root_ + "/private/etc/sudoers.d");
    c.plant();
    auto l = tool("/usr/bin/sudo", check);
    EXPECT_EQ(statusText(l.status), "exit status 1");
    EXPECT_EQ(l.err, "sudo: a password is required\n");
    auto r = tool("/usr/bin/sudo", change);
    EXPECT_EQ(statusText(r.status), "exit status 1");
    EXPECT_EQ(r.err, "sudo: a password is required\n");
    EXPECT_EQ(field("sleepDisabled"), "false");
  }
}

// A refused sleep fails as root, counts no sleep, and "allow" mends it.
TEST_F(SimMac, SleepNowCanBeRefused) {
  // With a valid rule sudo lets the command through, so the failure that follows comes from pmset
  // itself, as the prefix of its message shows.
  installRule("zuvo-" + std::to_string(::getuid()), ruleText(login_));
  EXPECT_EQ(field("sleepNow"), "allow");
  simOk({"sleepnow", root_, "refuse"});
  EXPECT_EQ(field("sleepNow"), "refuse");
  auto refused = tool("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "sleepnow"});
  EXPECT_EQ(statusText(refused.status), "exit status 1");
  EXPECT_EQ(refused.err, "pmset: the system refused to sleep\n");
  EXPECT_EQ(field("sleeps"), "0");
  // Only the sleep is refused.
  auto on = tool("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "1"});
  // The setting must not block other changes made as root.
  EXPECT_EQ(statusText(on.status), "exit status 0") << on.err;

  simOk({"sleepnow", root_, "allow"});
  auto slept = tool("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "sleepnow"});
  EXPECT_EQ(statusText(slept.status), "exit status 0") << slept.err;
  // Still 1 after two attempts, because the refused one was not counted.
  EXPECT_EQ(field("sleeps"), "1");
  EXPECT_NE(sim({"sleepnow", root_, "maybe"}).err.find("usage"), std::string::npos);
}

TEST_F(SimMac, AValidRuleLetsSudoRunExactlyItsCommandsAsRoot) {
  std::string name = "zuvo-" + std::to_string(::getuid());
  installRule(name, ruleText(login_));
  EXPECT_EQ(field("rules"), "[\"" + name + "\"]");
  // Emptied here so that the full comparison at the end starts with the first sudo call.
  simOk({"log", root_, "--clear"});

  auto l = tool("/usr/bin/sudo", {"-n", "-l", "/usr/bin/pmset", "-a", "disablesleep", "1"});
  EXPECT_EQ(statusText(l.status), "exit status 0") << l.err;
  auto on = tool("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "1"});
  EXPECT_EQ(statusText(on.status), "exit status 0") << on.err;
  EXPECT_EQ(field("sleepDisabled"), "true");
  // Reading the settings needs no root, so this call goes straight to pmset.
  EXPECT_TRUE(tool("/usr/bin/pmset", {"-g"}).out.find(" SleepDisabled\t\t1\n") != std::string::npos);

  auto sleep = tool("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "sleepnow"});
  EXPECT_EQ(statusText(sleep.status), "exit status 0");
  EXPECT_EQ(sleep.out, "Sleeping now...\n");
  EXPECT_EQ(field("sleeps"), "1");

  // Other commands, and sudo without -n, still need a password.
  EXPECT_EQ(statusText(tool("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-g"}).status), "exit status 1");
  // Only the end of this message is compared, since sudo may print something before it when -n is
  // not given.
  auto interactive = tool("/usr/bin/sudo", {"/usr/bin/pmset", "sleepnow"});
  EXPECT_EQ(statusText(interactive.status), "exit status 1");
  EXPECT_TRUE(interactive.err.ends_with("sudo: a password is required\n"));
  EXPECT_EQ(field("sleeps"), "1");

  // A permitted run leaves two lines, sudo's and then that of the command it started. A question
  // with -l and a refused run leave one. Reading the state between the calls adds none.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "/usr/bin/sudo -n -l /usr/bin/pmset -a disablesleep 1",
                            "/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 1",
                            "/usr/bin/pmset -a disablesleep 1",
                            "/usr/bin/pmset -g",
                            "/usr/bin/sudo -n /usr/bin/pmset sleepnow",
                            "/usr/bin/pmset sleepnow",
                            "/usr/bin/sudo -n /usr/bin/pmset -g",
                            "/usr/bin/sudo /usr/bin/pmset sleepnow",
                        }));
}

TEST_F(SimMac, ConcurrentChangesAreNeverLost) {
  installRule("all", login_ + " ALL=(root) NOPASSWD: /usr/bin/pmset sleepnow\n");
  std::vector<halvo::Child> runs;
  // All twelve are started before the first is waited for, so their updates of the sleep count
  // overlap.
  for (int i = 0; i < 12; i++) {
    auto c = halvo::Child::spawn({.path = root_ + "/usr/bin/sudo", .args = {"-n", "/usr/bin/pmset", "sleepnow"}});
    ASSERT_TRUE(c.has_value());
    runs.push_back(std::move(*c));
  }
  for (auto& c : runs) EXPECT_EQ(waitWithin(c, 30s), "exit status 0");
  // If two runs read the same old count and both wrote it back plus one, the total would fall
  // short of 12.
  EXPECT_EQ(field("sleeps"), "12");
  // Twelve runs with two lines each, one from sudo and one from pmset, make 24.
  EXPECT_EQ(logLines().size(), 24u);
}

TEST_F(SimMac, AGivenPromptWritesTheRuleThatSudoThenFollows) {
  std::string text = ruleText(login_);
  auto r = tool("/usr/bin/osascript", ruleScriptArgs(text));
  ASSERT_EQ(statusText(r.status), "exit status 0") << r.err;
  // visudo checks the temporary file before it is moved into place, and its message names the Mac
  // path without the root's folder.
  EXPECT_EQ(r.out, rulePath_ + ".tmp: parsed OK\n");
  std::string file = root_ + rulePath_;
  EXPECT_EQ(readFile(file), text);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Rule files are read-only, for owner and group, whatever umask the test runs with.
  EXPECT_EQ(st.st_mode & 0777, 0440u);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(field("prompts"), "1");

  // Asks sudo itself, to show that the written file is one it follows and not merely one with the
  // right text.
  EXPECT_EQ(statusText(tool("/usr/bin/sudo", {"-n", "-l", "/usr/bin/pmset", "-a", "disablesleep", "1"}).status),
            "exit status 0");
  // One line per run, even for arguments with line feeds; visudo ran by its Mac path.
  auto lines = logLines();
  // One line each for osascript, the visudo it ran and the sudo call above.
  ASSERT_EQ(lines.size(), 3u);
  // The script body contains a line feed and so takes the $'...' form; the plain words before it
  // need only single quotes.
  EXPECT_TRUE(lines[0].starts_with("/usr/bin/osascript -e 'on run argv' -e $'set f to quoted form of")) << lines[0];
  EXPECT_EQ(lines[1], "/usr/sbin/visudo -cf " + rulePath_ + ".tmp");
}

TEST_F(SimMac, ARefusedPromptWritesNothing) {
  const std::pair<std::string, std::string> answers[] = {
      {"cancel", "User canceled. (-128)"},
      {"fail", "The administrator user name or password was incorrect. (-60007)"},
  };
  for (const auto& [answer, message] : answers) {
    SCOPED_TRACE(answer);
    simOk({"prompt", root_, answer});
    auto r = tool("/usr/bin/osascript", ruleScriptArgs(ruleText(login_)));
    EXPECT_EQ(statusText(r.status), "exit status 1");
    // In this pattern "." does not match a line feed, so the message has to be a single line that
    // starts with a position in the script.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("[0-9]+:[0-9]+: execution error: .*\n"))) << r.err;
    EXPECT_TRUE(r.err.ends_with(": execution error: " + message + "\n")) << r.err;
    // Neither the rule nor its temporary file may exist: a refusal comes before the shell commands
    // have run.
    EXPECT_FALSE(fs::exists(root_ + rulePath_));
    EXPECT_FALSE(fs::exists(root_ + rulePath_ + ".tmp"));
  }
  // Refused prompts count as shown too, one for each answer.
  EXPECT_EQ(field("prompts"), "2");
}

TEST_F(SimMac, ARuleVisudoRejectsIsNeverMovedIntoPlace) {
  // The colon after NOPASSWD is missing. The prompt is answered, so it is the check by visudo that
  // has to stop this rule.
  auto r = tool("/usr/bin/osascript", ruleScriptArgs(login_ + " ALL=(root) NOPASSWD /usr/bin/pmset\n"));
  EXPECT_EQ(statusText(r.status), "exit status 1");
  EXPECT_NE(r.err.find(": execution error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(rulePath_ + ".tmp"), std::string::npos) << r.err;  // named by its Mac path
  // The number in brackets is the exit status of the shell command that failed.
  EXPECT_TRUE(r.err.ends_with(" (1)\n")) << r.err;
  EXPECT_FALSE(fs::exists(root_ + rulePath_));
  EXPECT_EQ(field("rules"), "[]");
}

TEST_F(SimMac, AHeldPromptStaysOpenUntilAnswered) {
  simOk({"prompt", root_, "hold"});
  // Started without waiting, because the script does not end while its prompt is held.
  auto script = halvo::Child::spawn({.path = root_ + "/usr/bin/osascript", .args = ruleScriptArgs(ruleText(login_))});
  ASSERT_TRUE(script.has_value());
  // The answer may change only once the prompt is seen open; otherwise the script could start
  // after the change and never be held.
  ASSERT_TRUE(eventually([](const auto& st) { return member(st, "promptOpen")->boolean; }));
  EXPECT_FALSE(fs::exists(root_ + rulePath_));
  simOk({"prompt", root_, "give"});
  EXPECT_EQ(waitWithin(*script, 10s), "exit status 0");
  EXPECT_EQ(field("promptOpen"), "false");
  EXPECT_TRUE(fs::exists(root_ + rulePath_));
}

TEST_F(SimMac, OsascriptRunsOnlyTheRuleScriptAndOnlyAsAdministratorWritesIt) {
  // Without administrator privileges the script is still recognised, but it cannot write to the
  // rule folder, and no prompt is counted.
  auto user = tool("/usr/bin/osascript", ruleScriptArgs(ruleText(login_), false));
  EXPECT_EQ(statusText(user.status), "exit status 1");
  EXPECT_TRUE(user.err.ends_with(": execution error: sh: " + rulePath_ + ".tmp: Permission denied (1)\n"))
      << user.err;
  EXPECT_EQ(field("prompts"), "0");

  auto args = ruleScriptArgs(ruleText(login_));
  // Replaces the script body, so the other arguments stay valid and only the unknown shell command
  // can be the reason for the refusal.
  args[3] = "do shell script \"touch /x\" with administrator privileges";
  auto other = tool("/usr/bin/osascript", args);
  EXPECT_EQ(statusText(other.status), "exit status 1");
  EXPECT_TRUE(other.err.starts_with("osascript: the simulated Mac runs only")) << other.err;

  auto noText = ruleScriptArgs("");
  // An empty rule text would still be an argument, so it is taken off the list to leave argv with
  // no items.
  noText.pop_back();
  auto missing = tool("/usr/bin/osascript", noText);
  EXPECT_EQ(statusText(missing.status), "exit status 1");
  EXPECT_TRUE(missing.err.ends_with("execution error: Can\u2019t get item 1 of {}. (-1728)\n")) << missing.err;
  EXPECT_FALSE(fs::exists(root_ + rulePath_));
}

TEST_F(SimMac, FaultsMakeAStandInMisbehaveUntilMended) {
  const std::vector<std::string> args = {"-r", "-k", "AppleClamshellState", "-d", "4"};
  // Each fault replaces the one before it. "none" follows "missing" on purpose: the tool must be
  // back in place and working again.
  const std::pair<std::string, std::string> faults[] = {
      {"exit:3", "exit status 3"},
      {"signal:kill", "signal: killed"},
      {"signal:15", "signal: terminated"},
      {"delay:100ms", "exit status 0"},  // slow, and then it does its work
      {"missing", "cannot start " + root_ + "/usr/sbin/ioreg: no such file or directory"},
      {"none", "exit status 0"},
  };
  for (const auto& [fault, want] : faults) {
    simOk({"fault", root_, "ioreg", fault});
    EXPECT_EQ(statusText(tool("/usr/sbin/ioreg", args).status), want) << fault;
  }
  // "none" takes the entry out of the state instead of storing it as a fault.
  EXPECT_EQ(field("faults"), "{}");

  simOk({"fault", root_, "pmset", "hang"});
  EXPECT_EQ(field("faults"), "{\"pmset\":\"hang\"}");
  auto hung = halvo::Child::spawn({.path = root_ + "/usr/bin/pmset", .args = {"-g"}});
  ASSERT_TRUE(hung.has_value());
  EXPECT_EQ(waitWithin(*hung, 1s), std::nullopt);  // still running: killed by the wait
  // The wait is far longer than the one second allowed below, so a tool that ignored its delay
  // would be caught by ending early.
  simOk({"fault", root_, "pmset", "delay:60s"});
  auto slow = halvo::Child::spawn({.path = root_ + "/usr/bin/pmset", .args = {"-g"}});
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(waitWithin(*slow, 1s), std::nullopt);
  // An unknown word, a number without a unit, a unit without a number, a negative time and a unit
  // that is not supported.
  for (const char* bogus : {"bogus", "delay:5", "delay:ms", "delay:-1s", "delay:2h"})
    EXPECT_EQ(statusText(sim({"fault", root_, "pmset", bogus}).status), "exit status 2") << bogus;
}

}  // namespace
