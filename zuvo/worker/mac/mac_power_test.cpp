// The Mac's Power over what the other mac units already check: the account
// lookup it was made with, the sentence its installation failures read as,
// how a helper's end reaches the controller, and that each Power acts on the
// Mac it was given, its helper too, however many live in one process.

#include "zuvo/worker/mac/mac_power.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;

TEST(MacPowerTest, InstallRuleUsesItsLookupAndReadsAsASentence) {
  SimMac mac;
  MacPower power(mac.system(), [] { return halvo::Result<halvo::platform::User>(halvo::platform::User{::getuid(), "ann lee"}); });
  auto r = power.installRule(halvo::CancelToken());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            R"(The rule for sudo could not be written. the login name "ann lee" cannot go into a rule for sudo as it is.)");
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(r.error().causes()[0].text(), R"(the login name "ann lee" cannot go into a rule for sudo as it is)");
  EXPECT_EQ(mac.state().prompts, 0);
}

TEST(MacPowerTest, HelperThatCannotStart) {
  SimMac mac;
  TempDir dir;
  MacPower power(mac.system(), currentUser);
  auto helper = power.startHelper(dir.path() + "/missing", dir.path() + "/awake");
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().text(), "cannot start " + dir.path() + "/missing: no such file or directory");
}

// A stand-in for the helper program: a script that ends as the case says.
TEST(MacPowerTest, HelperEndReadsAsASentence) {
  struct Case {
    const char* script;
    const char* error;  // "" for a clean exit
    const char* problem;
  } cases[] = {
      {"echo 'could not disable sleep: sudo: a password is required' >&2; exit 1", "exit status 1",
       "Sleep could not be disabled. could not disable sleep: sudo: a password is required."},
      {"exit 0", "", "It stopped by itself."},
      {"kill -9 $$", "signal: killed", "It stopped: signal: killed."},
  };
  SimMac mac;
  for (const auto& c : cases) {
    TempDir dir;
    std::string program = dir.path() + "/helper";
    std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    MacPower power(mac.system(), currentUser);
    auto helper = power.startHelper(program, dir.path() + "/awake");
    ASSERT_TRUE(helper) << helper.error().text();
    HelperEnd end = (*helper)->wait();
    EXPECT_EQ(end.error ? end.error->text() : "", c.error) << c.script;
    EXPECT_EQ(end.problem, c.problem) << c.script;
  }
}

// Two controllers inside this process, each on a simulated Mac of its own:
// each reads its own Mac at the start and holds only its own awake.
TEST(MacPowerTest, TwoMacsInOneProcessEachActOnTheirOwn) {
  SimMac openMac("open"), closedMac("closed");
  closedMac.disableSleep(true);
  closedMac.installRule(ruleText(currentUser()->login));
  TempDir first, second;
  LocalController onOpen(first.path(), openMac), onClosed(second.path(), closedMac);

  Status a = onOpen.status(), b = onClosed.status();
  EXPECT_FALSE(a.lidClosed);
  EXPECT_FALSE(a.sleepDisabled);
  EXPECT_FALSE(a.ruleInstalled);
  EXPECT_TRUE(b.lidClosed);
  EXPECT_TRUE(b.sleepDisabled);
  EXPECT_TRUE(b.ruleInstalled);

  onOpen.ok("setOptions", R"({"mode":"open","display":true})");
  onOpen.ok("turnOn");
  auto held = openMac.holding(1);
  EXPECT_TRUE(held[0].display);
  EXPECT_EQ(held[0].watch, ::getpid());
  onClosed.ok("turnOn");
  auto heldToo = closedMac.holding(1);
  EXPECT_FALSE(heldToo[0].display);
  EXPECT_NE(heldToo[0].pid, held[0].pid);

  onOpen.ok("turnOff");
  openMac.holding(0);
  EXPECT_EQ(closedMac.holding(1)[0].pid, heldToo[0].pid);
  onClosed.ok("turnOff");
  closedMac.holding(0);
  EXPECT_EQ(openMac.countCommand("/usr/bin/caffeinate -i -d -w " + std::to_string(::getpid())), 1u);
  EXPECT_EQ(closedMac.countCommand("/usr/bin/caffeinate -i -w " + std::to_string(::getpid())), 1u);
}

// The helper acts on its Power's Mac, whichever Mac this process's own
// environment names: the worker hands it the root it acts on.
TEST(MacPowerTest, HelperActsOnThePowersMac) {
  SimMac ours, other;
  const std::string rule = ruleText(currentUser()->login);
  ours.installRule(rule);
  other.installRule(rule);
  ScopedEnv elsewhere(tools::kSystemRootVar, other.root());
  std::filesystem::create_directories(ours.profileDir());
  std::ofstream(ours.flagFile()) << ::getpid() << "\n";

  MacPower power(ours.system(), currentUser);
  auto helper = power.startHelper(ZUVO_WORKER, ours.flagFile());
  ASSERT_TRUE(helper) << helper.error().text();
  EXPECT_TRUE(eventually([&] { return ours.state().sleepDisabled; }));
  std::filesystem::remove(ours.flagFile());
  HelperEnd end = (*helper)->wait();
  EXPECT_FALSE(end.error) << end.error->text() << ": " << end.problem;

  const std::vector<std::string> both = {"/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 1",
                                         "/usr/bin/pmset -a disablesleep 1",
                                         "/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 0",
                                         "/usr/bin/pmset -a disablesleep 0"};
  EXPECT_EQ(ours.commands(), both);
  EXPECT_FALSE(ours.state().sleepDisabled);
  EXPECT_EQ(other.commands(), std::vector<std::string>{});
  ours.expectNothingLeft();
}

}  // namespace
}  // namespace zuvo
