// The worker's tools and probes against the simulated Mac: real stand-in
// processes under a root of each test's own.

#include "zuvo/worker/mac/system_tools.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "zuvo/worker/mac/probes.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

using namespace std::chrono_literals;

namespace zuvo {
namespace {

std::string statusText(const halvo::Result<void>& r) { return r ? "exit status 0" : r.error().text(); }

// Each test has a simulated Mac of its own, and the tools under its root.
class SystemToolsTest : public ::testing::Test {
 protected:
  const std::string& simRoot() const { return mac_.root(); }

  // Runs the simulator program to change the simulated Mac. ASSERT_TRUE returns from this helper
  // only, so after a failure here the calling test goes on.
  void sim(std::vector<std::string> args) {
    auto r = halvo::run({.path = ZUVO_SIM, .args = std::move(args)}, halvo::Collect::Combined);
    ASSERT_TRUE(r.status.has_value()) << r.out;
  }
  // The exit status is dropped, so a failed call is seen only as text that lacks what the test
  // looks for.
  std::string simOut(std::vector<std::string> args) {
    return halvo::run({.path = ZUVO_SIM, .args = std::move(args)}, halvo::Collect::OutputOnly).out;
  }
  std::vector<std::string> logLines() {
    std::istringstream in(simOut({"log", simRoot()}));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Puts a shell script of the test's own at a tool's path.
  void replaceTool(std::string_view macPath, std::string_view script) {
    std::string path = simRoot() + std::string(macPath);
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete and no longer open for writing when it is run.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // Has to stay declared before system_, which is initialised from it, because members are
  // initialised in declaration order.
  testing::SimMac mac_;
  const SystemTools system_ = mac_.system();
};

TEST_F(SystemToolsTest, ToolsAreFoundUnderTheirRoot) {
  EXPECT_EQ(system_.path(tools::kPmset), simRoot() + "/usr/bin/pmset");
  EXPECT_EQ(system_.path(tools::kIoreg), simRoot() + "/usr/sbin/ioreg");
  EXPECT_EQ(system_.path(tools::kSudoersDir), simRoot() + "/private/etc/sudoers.d");
  EXPECT_EQ(SystemTools(simRoot() + "//").path(tools::kPmset), simRoot() + "/usr/bin/pmset");
  // Trimming stops at one character, so "//" becomes "/" and does not end up empty. With the root
  // "/" a fixed path is returned unchanged, not as "//usr/bin/sudo".
  for (const char* machine : {"/", "//", ""}) {
    EXPECT_EQ(SystemTools(machine).root(), "/") << machine;
    EXPECT_EQ(SystemTools(machine).path(tools::kSudo), "/usr/bin/sudo") << machine;
  }
}

// The environment is read when asked, once, by the worker's main: a root
// taken from it stays the same whatever the environment says later.
TEST(SystemToolsRootTest, TakenFromTheEnvironmentOnce) {
  struct Case {
    std::optional<std::string> env;
    std::string root;
  };
#if defined(__APPLE__)
  // On a Mac no environment chooses which sudo runs.
  const Case cases[] = {{std::nullopt, "/"}, {"", "/"}, {"/tmp/sim", "/"}};
#else
  // An empty value gives the same root as an unset one, and the constructor trims the trailing
  // slash of the last case.
  const Case cases[] = {{std::nullopt, "/"}, {"", "/"}, {"/tmp/sim", "/tmp/sim"}, {"/tmp/sim/", "/tmp/sim"}};
#endif
  for (const auto& c : cases) {
    std::optional<SystemTools> system;
    {
      testing::ScopedEnv given(tools::kSystemRootVar, c.env);
      system = SystemTools::fromEnvironment();
    }
    // The variable now names another folder, so a root that was looked up again at this point
    // would differ from the expected one.
    testing::ScopedEnv later(tools::kSystemRootVar, "/elsewhere");
    EXPECT_EQ(system->root(), c.root) << c.env.value_or("(unset)");
  }
}

TEST_F(SystemToolsTest, ProbesReadTheSimulatedMac) {
  struct Case {
    std::string lid;
    std::string disableSleep;
    LidState wantLid;
    bool wantDisabled;
  };
  // As the cases show, the first member of LidState tells whether there is a lid and the second
  // whether it is closed, so a Mac without a lid gives {false, false}.
  const Case cases[] = {
      {"open", "0", {true, false}, false},
      {"closed", "1", {true, true}, true},
      {"none", "1", {false, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lid);
    sim({"lid", simRoot(), c.lid});
    sim({"disablesleep", simRoot(), c.disableSleep});
    EXPECT_EQ(lid(system_), c.wantLid);
    EXPECT_EQ(sleepDisabled(system_), c.wantDisabled);
  }
  // Exactly the command lines of the Mac's tools, nothing else.
  auto lines = logLines();
  // Three cases with one ioreg and one pmset run each make 6 lines; the sim calls that set the
  // state leave none.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "/usr/sbin/ioreg -r -k AppleClamshellState -d 4");
  EXPECT_EQ(lines[1], "/usr/bin/pmset -g");
}

TEST_F(SystemToolsTest, ProbesReadFailingToolsAsNo) {
  // The state is set to the values that read as yes, so a no under a fault can only come from that
  // fault.
  sim({"lid", simRoot(), "closed"});
  sim({"disablesleep", simRoot(), "1"});
  for (std::string fault : {"exit:1", "signal:kill", "missing"}) {
    SCOPED_TRACE(fault);
    sim({"fault", simRoot(), "ioreg", fault});
    sim({"fault", simRoot(), "pmset", fault});
    EXPECT_EQ(lid(system_), (LidState{false, false}));
    EXPECT_FALSE(sleepDisabled(system_));
    sim({"fault", simRoot(), "ioreg", "none"});
    sim({"fault", simRoot(), "pmset", "none"});
    EXPECT_EQ(lid(system_), (LidState{true, true}));
    EXPECT_TRUE(sleepDisabled(system_));
  }
  // The right words on a failing exit still count for nothing.
  replaceTool(tools::kIoreg, "echo '  |   \"AppleClamshellState\" = Yes'; exit 1");
  replaceTool(tools::kPmset, "printf ' SleepDisabled\\t\\t1\\n'; exit 1");
  EXPECT_EQ(lid(system_), (LidState{false, false}));
  EXPECT_FALSE(sleepDisabled(system_));
  // Only standard output is read.
  replaceTool(tools::kIoreg, "echo '\"AppleClamshellState\" = Yes' >&2; echo '\"AppleClamshellState\" = No'");
  replaceTool(tools::kPmset, "echo 'SleepDisabled 1' >&2; echo 'SleepDisabled 0'");
  // {true, false}, and not the {false, false} of a failed run, shows that the "No" on standard
  // output was really read.
  EXPECT_EQ(lid(system_), (LidState{true, false}));
  EXPECT_FALSE(sleepDisabled(system_));
}

TEST_F(SystemToolsTest, RunToolReportsHowTheToolEnded) {
  const std::vector<std::string> args = {"-g"};
  struct Case {
    std::string fault;
    std::string want;
  };
  // A tool that cannot be started is reported through the same status as one that ran and failed,
  // so "missing" fits the table like the other faults.
  const Case cases[] = {
      {"none", "exit status 0"},
      {"exit:3", "exit status 3"},
      {"signal:kill", "signal: killed"},
      {"missing", "cannot start " + simRoot() + "/usr/bin/pmset: no such file or directory"},
  };
  for (const auto& c : cases) {
    sim({"fault", simRoot(), "pmset", c.fault});
    auto r = system_.run(tools::kPmset, args, halvo::Collect::Combined);
    EXPECT_EQ(statusText(r.status), c.want) << c.fault;
  }
}

TEST_F(SystemToolsTest, HungQuickToolsAreEndedAtTheLimit) {
  struct Case {
    std::string_view tool;
    std::string name;
    std::vector<std::string> args;
    int signal;
  };
  const Case cases[] = {
      {tools::kPmset, "pmset", {"-g"}, SIGKILL},
      {tools::kIoreg, "ioreg", {"-r", "-k", "AppleClamshellState", "-d", "4"}, SIGKILL},
      // sudo passes SIGTERM on to its command, which runs as root.
      {tools::kSudo, "sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}, SIGTERM},
  };
  // All at once: each takes the whole limit.
  std::vector<std::thread> runs;
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock.
  std::vector<halvo::RunOutput> outs(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    auto limit = tools::timeLimit(c.tool);
    ASSERT_TRUE(limit.has_value()) << c.name;
    EXPECT_EQ(limit->after, tools::kQuickToolLimit);
    EXPECT_EQ(limit->signal, c.signal) << c.name;
    sim({"fault", simRoot(), c.name, "hang"});
    // i is captured by value, since the loop changes it while the threads run; cases and outs are
    // captured by reference and outlive the joins below.
    runs.emplace_back([&, i] { outs[i] = system_.run(cases[i].tool, cases[i].args, halvo::Collect::Combined); });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(statusText(outs[i].status), fmt::format("{} did not answer within 5s", system_.path(cases[i].tool)));
  }
  // A person answers the prompt: no limit, however long it takes.
  EXPECT_FALSE(tools::timeLimit(tools::kOsascript).has_value());
  EXPECT_FALSE(tools::timeLimit(tools::kCaffeinate).has_value());
}

TEST_F(SystemToolsTest, RunToolGivesTheWorkersEnvironmentAndNoInput) {
  ::setenv("ZUVO_TOOLS_TEST_MARK", "from the worker", 1);
  // cat copies standard input between the two echoes. With /dev/null it adds nothing and ends at
  // once, so the output goes straight from the mark to the line with $0.
  replaceTool(tools::kPmset, "echo \"$ZUVO_TOOLS_TEST_MARK\"; cat; echo \"$0 $*\"; echo err >&2");
  auto r = system_.run(tools::kPmset, {"-a", "two words"}, halvo::Collect::Separate);
  ASSERT_TRUE(r.status.has_value()) << r.err;
  EXPECT_EQ(r.out, "from the worker\n" + simRoot() + "/usr/bin/pmset -a two words\n");
  EXPECT_EQ(r.err, "err\n");
  ::unsetenv("ZUVO_TOOLS_TEST_MARK");
}

TEST_F(SystemToolsTest, StartToolRunsUntilKilled) {
  auto caf = system_.start(tools::kCaffeinate, {"-i", "-w", std::to_string(::getpid())});
  ASSERT_TRUE(caf.has_value()) << caf.error().text();
  // The simulator lists an assertion with the pid of its holder and the pid it watches, so this
  // text matches only the child started here.
  std::string want = "\"assertions\":[{\"pid\":" + std::to_string(caf->pid()) +
                     ",\"display\":false,\"watch\":" + std::to_string(::getpid()) + "}]";
  // start may return before the child has registered its assertion, so the state is polled.
  EXPECT_TRUE(halvo::testing::eventually([&] { return simOut({"state", simRoot()}).find(want) != std::string::npos; },
                                         halvo::testing::kPatience, 20ms))
      << simOut({"state", simRoot()});
  caf->kill(SIGTERM);
  EXPECT_EQ(statusText(caf->wait()), "signal: terminated");
  // No polling is needed here: wait has returned, so the process has ended and its assertion must
  // be gone with it.
  EXPECT_NE(simOut({"state", simRoot()}).find("\"assertions\":[]"), std::string::npos);

  auto missing = system_.start(tools::kOsascript, {});
  ASSERT_TRUE(missing.has_value());  // the stand-in starts, refuses and ends
  EXPECT_EQ(statusText(missing->wait()), "exit status 1");
  // With the file missing, the failure comes from start itself, unlike the run above, whose
  // failure shows only in wait.
  sim({"fault", simRoot(), "osascript", "missing"});
  auto gone = system_.start(tools::kOsascript, {});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "cannot start " + simRoot() + "/usr/bin/osascript: no such file or directory");
}

}  // namespace
}  // namespace zuvo
