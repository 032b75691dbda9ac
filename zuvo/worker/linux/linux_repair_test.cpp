// On Linux, logind's locks end with the descriptors that hold them, so
// nothing is left to mend at login: closed-lid mode leaves no entry for it,
// and the worker's -repair run has nothing to do.

#include <gtest/gtest.h>

#include "testing/private_buses.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;

TEST(LinuxRepairTest, ClosedLidModeLeavesNothingForTheLogin) {
  PrivateBuses buses;
  SimMac home;  // only its home is used
  auto env = buses.env();
  env.push_back("ZUVO_SYSTEM_ROOT=");  // the machine itself, no simulated Mac
  {
    Worker w(home, {}, env);
    w.ok("setOptions", R"({"mode":"closed"})");
    EXPECT_EQ(w.ok("turnOn").phase, "starting");
    ASSERT_TRUE(w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; }));
    w.ok("turnOff");
    ASSERT_TRUE(w.waitForPhase("off"));
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.log().count("enables sleep again at login"), 0u);
  }
  EXPECT_FALSE(fileExists(home.configDir() + "/autostart"));

  auto run = halvo::run({.path = ZUVO_WORKER, .args = {"-repair"}, .env = home.env(env)}, halvo::Collect::Separate);
  EXPECT_TRUE(run.status) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fileExists(home.configDir() + "/autostart"));
}

}  // namespace
}  // namespace zuvo
