// LinuxPower inside the test process, against logind, UPower, polkit and the
// desktop's services on private buses: the hold's lock and inhibits, the lid
// and its changes, and what polkit allows.

#include "zuvo/worker/linux/linux_power.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "testing/private_buses.hpp"
#include "testing/thermal_folder.hpp"
#include "zuvo/worker/linux/logind_hold.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using halvo::testing::eventually;

TEST(LinuxPowerTest, HoldTakesTheIdleLockAndTheDesktopsInhibitsUntilReleased) {
  struct Case {
    const char* name;
    std::vector<std::string> desktop;
    DisplayChoice display;
    std::vector<DesktopHold> holds;
  } cases[] = {
      {"portal", {"portal", "screensaver"}, DisplayChoice::MaySleep, {{"portal", "4", kHoldWhy}}},
      {"portal, display on",
       {"portal", "screensaver"},
       DisplayChoice::KeepOn,
       {{"portal", "12", kHoldWhy}, {"screensaver", "zuvo", kHoldWhy}}},
      {"no portal", {"power", "screensaver"}, DisplayChoice::MaySleep, {{"power", "zuvo", kHoldWhy}}},
      {"no portal, display on",
       {"power", "screensaver"},
       DisplayChoice::KeepOn,
       {{"power", "zuvo", kHoldWhy}, {"screensaver", "zuvo", kHoldWhy}}},
      {"screen saver only", {"screensaver"}, DisplayChoice::MaySleep, {{"screensaver", "zuvo", kHoldWhy}}},
      {"no desktop", {}, DisplayChoice::KeepOn, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBuses buses({.desktop = c.desktop});
    buses.pointHere();
    LinuxPower power;
    auto release = power.holdAwake(c.display);
    ASSERT_TRUE(release) << release.error().text();

    auto locks = buses.locks(logind::kIdleLock, 1);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].who, "zuvo");
    EXPECT_EQ(locks[0].why, kHoldWhy);
    EXPECT_EQ(locks[0].mode, "block");
    EXPECT_TRUE(buses.desktopHolds(c.holds));

    (*release)();
    (*release)();  // a second call does nothing
    EXPECT_TRUE(buses.noLocks());
    EXPECT_TRUE(buses.desktopHolds({}));
  }
}

TEST(LinuxPowerTest, HoldRefusedByLogindFailsNamingTheCall) {
  PrivateBuses buses;
  buses.pointHere();
  buses.refuseLocks();
  LinuxPower power;
  auto release = power.holdAwake(DisplayChoice::KeepOn);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().text(), "org.freedesktop.login1.Manager.Inhibit: Access denied");
  EXPECT_TRUE(buses.desktopHolds({}));
}

TEST(LinuxPowerTest, LidComesFromUPowerAndItsChangesAreFollowed) {
  PrivateBuses buses({.lidClosed = true});
  buses.pointHere();
  LinuxPower power;
  EXPECT_EQ(power.lid(), (LidState{.hasLid = true, .closed = true}));

  std::atomic<int> changes = 0;
  halvo::Signal stop;
  ASSERT_TRUE(power.followChanges([&] { changes++; }, stop));
  // Told once as the watch begins.
  ASSERT_TRUE(eventually([&] { return changes >= 1; }));
  int before = changes;
  buses.setLid(false);
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  EXPECT_EQ(power.lid(), (LidState{.hasLid = true, .closed = false}));
  stop.fire();
}

// The charge as UPower tells it: the source from OnBattery, the battery from
// the display device while it has one.
TEST(LinuxPowerTest, ChargeComesFromUPower) {
  struct Case {
    const char* name;
    bool upower;
    bool onBattery;
    std::optional<double> battery;  // the display device's; none: no battery present
    Charge charge;
  } cases[] = {
      {"on battery at 42 %", true, true, 42.0, {PowerSource::Battery, 42}},
      {"on battery, rounded", true, true, 8.6, {PowerSource::Battery, 9}},
      {"on AC, charging", true, false, 77.4, {PowerSource::Mains, 77}},
      {"no battery", true, false, std::nullopt, {PowerSource::Mains, -1}},
      {"no UPower", false, false, std::nullopt, {PowerSource::Mains, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBuses buses({.upower = c.upower});
    buses.pointHere();
    if (c.upower) {
      buses.setBattery(c.battery);
      buses.setOnBattery(c.onBattery);
    }
    LinuxPower power;
    EXPECT_EQ(power.charge(), c.charge);
  }
}

// Each change of the charge or of the power source is told through
// followChanges, and charge() then answers with it.
TEST(LinuxPowerTest, ChargeChangesAreFollowed) {
  PrivateBuses buses;
  buses.pointHere();
  buses.setBattery(50.0);
  buses.setOnBattery(true);
  LinuxPower power;
  std::atomic<int> changes = 0;
  halvo::Signal stop;
  ASSERT_TRUE(power.followChanges([&] { changes++; }, stop));
  ASSERT_TRUE(eventually([&] { return changes >= 1; }));
  EXPECT_EQ(power.charge(), (Charge{PowerSource::Battery, 50}));

  int before = changes;
  buses.setPercentage(9.0);
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  EXPECT_EQ(power.charge(), (Charge{PowerSource::Battery, 9}));

  before = changes;
  buses.setOnBattery(false);
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  EXPECT_EQ(power.charge(), (Charge{PowerSource::Mains, 9}));
  stop.fire();
}

TEST(LinuxPowerTest, HeatComesFromTheThermalZonesOfItsRoot) {
  ThermalFolder folder;
  folder.add({"thermal_zone0", "50000", {{"critical", 100000}}});
  LinuxPower power(folder.root());
  EXPECT_EQ(power.heat().heat, Heat::Normal);
  folder.setTemp("thermal_zone0", 97000);
  HeatLook hot = power.heat();
  EXPECT_EQ(hot.heat, Heat::Hot);
  EXPECT_EQ(hot.figures, "thermal_zone0 at 97 °C, its critical trip point at 100 °C");
}

TEST(LinuxPowerTest, NoLidWithoutOneOrWithoutUPower) {
  PrivateBuses buses({.lidPresent = false});
  buses.pointHere();
  LinuxPower power;
  EXPECT_EQ(power.lid(), LidState{});
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1), 0);
  EXPECT_EQ(power.lid(), LidState{});
  EXPECT_EQ(power.lidAccess().access, LidAccess::Refused);
}

// What polkit answers, first without letting it ask the user and then letting
// it: the sentences are the user's, the bus's own failure only a cause behind
// them.
TEST(LinuxPowerTest, LidAccessIsWhatPolkitAnswers) {
  const std::string notGiven = "The password was not given, so the computer is not kept awake with the lid closed.";
  struct Case {
    const char* name;
    Polkit polkit;
    LidAccess access;
    std::string refusal;  // "" for none
    std::string asked;    // installRule's failure, "" when it succeeds
  } cases[] = {
      {"allowed", Polkit::Allows, LidAccess::Granted, "", ""},
      {"challenge passed", Polkit::ChallengePassed, LidAccess::Asks, "", ""},
      {"challenge cancelled", Polkit::ChallengeCancelled, LidAccess::Asks, "", notGiven},
      {"refused", Polkit::Refuses, LidAccess::Refused,
       "This computer does not allow keeping it awake with the lid closed.", notGiven},
      {"absent", Polkit::Absent, LidAccess::Refused,
       "This computer does not allow keeping it awake with the lid closed: polkit, which decides this, is not "
       "running.",
       notGiven},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBuses buses({.polkit = c.polkit});
    buses.pointHere();
    LinuxPower power;
    EXPECT_EQ(power.machine(), Machine::Linux);
    LidAccessAnswer answer = power.lidAccess();
    EXPECT_EQ(answer.access, c.access);
    EXPECT_EQ(answer.refusal ? answer.refusal->text() : "", c.refusal);
    if (c.polkit == Polkit::Absent) {
      ASSERT_TRUE(answer.refusal);
      ASSERT_EQ(answer.refusal->causes().size(), 1u);
      EXPECT_TRUE(answer.refusal->causes()[0].text().starts_with("org.freedesktop.PolicyKit1.Authority."))
          << answer.refusal->causes()[0].text();
    }
    auto asked = power.installRule(halvo::CancelToken());
    EXPECT_EQ(asked ? "" : asked.error().text(), c.asked);
    EXPECT_FALSE(power.sleepDisabled());
  }
}

// A hold's lock that logind lets go of as it restarts: holdState says so, the
// listeners hear of it both ways, and the lock is taken again once logind is
// back. A lost lock let go of is lost no more.
TEST(LinuxPowerTest, AHoldsLockLostWithLogindIsTakenAgain) {
  for (bool releasedWhileLost : {false, true}) {
    SCOPED_TRACE(releasedWhileLost ? "released while lost" : "taken again");
    PrivateBuses buses;
    buses.pointHere();
    LinuxPower power;
    std::atomic<int> changes = 0;
    halvo::Signal stop;
    ASSERT_TRUE(power.followChanges([&] { changes++; }, stop));
    auto release = power.holdAwake(DisplayChoice::MaySleep);
    ASSERT_TRUE(release) << release.error().text();
    buses.locks(logind::kIdleLock, 1);
    EXPECT_EQ(power.holdState(), HoldState::InHand);

    int before = changes;
    buses.stopLogind();
    EXPECT_TRUE(eventually([&] { return power.holdState() == HoldState::Lost; }));
    EXPECT_TRUE(eventually([&] { return changes > before; }));
    before = changes;
    if (releasedWhileLost) {
      (*release)();
      EXPECT_EQ(power.holdState(), HoldState::InHand);
      EXPECT_TRUE(eventually([&] { return changes > before; }));
      buses.startLogind();
      EXPECT_TRUE(buses.noLocks());
    } else {
      buses.startLogind();
      buses.locks(logind::kIdleLock, 1);
      EXPECT_TRUE(eventually([&] { return power.holdState() == HoldState::InHand; }));
      EXPECT_TRUE(eventually([&] { return changes > before; }));
      (*release)();
      EXPECT_TRUE(buses.noLocks());
    }
    stop.fire();
  }
}

}  // namespace
}  // namespace zuvo
