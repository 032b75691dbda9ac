// The Mac's Power over what the other mac units already check: the account
// lookup it was made with, the sentence its installation failures read as,
// how a helper's end reaches the controller, that each Power acts on the Mac
// it was given, its helper too, however many live in one process, and that
// the charge and the heat it reads are what the simulated Mac's pmset prints.

#include "zuvo/worker/mac/mac_power.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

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

// Each form of pmset -g batt the simulated Mac prints, through the stand-in.
TEST(MacPowerTest, ChargeReadsWhatPmsetPrints) {
  struct Case {
    const char* power;
    const char* battery;
    const char* form;  // what the battery's line says besides the figure
    Charge want;
  };
  const Case cases[] = {
      {"ac", "none", "", {PowerSource::Mains, -1}},
      {"battery", "42", "; discharging; 3:30 remaining", {PowerSource::Battery, 42}},
      {"battery", "9", "; discharging; 0:45 remaining", {PowerSource::Battery, 9}},
      {"ac", "100", "; charged; 0:00 remaining", {PowerSource::Mains, 100}},
      {"ac", "85", "; AC attached; not charging", {PowerSource::Mains, 85}},
      {"ac", "5", "; charging; (no estimate)", {PowerSource::Mains, 5}},
      {"ups", "none", "", {PowerSource::Ups, -1}},
      {"ups", "30", "; charging; (no estimate)", {PowerSource::Ups, 30}},
      {"battery", "0", "; discharging; 0:00 remaining", {PowerSource::Battery, 0}},
  };
  SimMac mac;
  MacPower power(mac.system(), currentUser);
  for (const auto& c : cases) {
    mac.power(c.power);
    mac.battery(c.battery);
    std::string printed = mac.system().run(tools::kPmset, {"-g", "batt"}, halvo::Collect::OutputOnly).out;
    if (*c.form) EXPECT_NE(printed.find(std::string(c.battery) + "%" + c.form), std::string::npos) << printed;
    else EXPECT_EQ(printed.find("-InternalBattery-"), std::string::npos) << printed;
    EXPECT_EQ(power.charge(), c.want) << c.power << " " << c.battery << ": " << printed;
  }
}

// Hot at half speed or less; a Mac that tells of no limit is never hot.
TEST(MacPowerTest, HeatReadsTheSpeedLimit) {
  struct Case {
    const char* limit;
    Heat heat;
    const char* figures;
  } cases[] = {
      {"none", Heat::Normal, ""},
      {"100", Heat::Normal, "CPU_Speed_Limit = 100"},
      {"51", Heat::Normal, "CPU_Speed_Limit = 51"},
      {"50", Heat::Hot, "CPU_Speed_Limit = 50"},
      {"40", Heat::Hot, "CPU_Speed_Limit = 40"},
      {"0", Heat::Hot, "CPU_Speed_Limit = 0"},
  };
  SimMac mac;
  MacPower power(mac.system(), currentUser);
  for (const auto& c : cases) {
    mac.speedLimit(c.limit);
    HeatLook look = power.heat();
    EXPECT_EQ(look.heat, c.heat) << c.limit;
    EXPECT_EQ(look.figures, c.figures) << c.limit;
  }
}

// A pmset that fails, is missing or hangs reads as mains power without a
// battery and as normal heat, within the quick tools' time limit.
TEST(MacPowerTest, APmsetThatFailsReadsAsMainsAndNormal) {
  SimMac mac;
  mac.power("battery");
  mac.battery("9");
  mac.speedLimit("20");
  MacPower power(mac.system(), currentUser);
  ASSERT_EQ(power.charge(), (Charge{PowerSource::Battery, 9}));
  ASSERT_EQ(power.heat().heat, Heat::Hot);
  for (const char* fault : {"exit:1", "signal:kill", "missing", "hang"}) {
    mac.fault("pmset", fault);
    // Both at once, so that a hang costs one time limit.
    auto charge = std::async(std::launch::async, [&] { return power.charge(); });
    auto heat = std::async(std::launch::async, [&] { return power.heat(); });
    EXPECT_EQ(charge.get(), Charge{}) << fault;
    HeatLook look = heat.get();
    EXPECT_EQ(look.heat, Heat::Normal) << fault;
    EXPECT_EQ(look.figures, "") << fault;
  }
  mac.fault("pmset", "none");
  EXPECT_EQ(power.charge(), (Charge{PowerSource::Battery, 9}));
  mac.expectNothingLeft();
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
