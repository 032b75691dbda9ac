// The battery and heat guard, inside the test process on an in-memory machine
// and a clock the test moves: turn-on refused at the floor, the turn-off as
// the charge falls through it (told at once, or looked at a minute apart),
// the floor as an option, the heat in closed-lid mode with the lid closed,
// and the holds: ended at the floor with the switch, left alone by the heat.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "zuvo/worker/controller.hpp"
#include "zuvo/worker/settings.hpp"
#include "zuvo/worker/testing/fake_power.hpp"
#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/watched_controller.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;

constexpr Charge kAtNine{PowerSource::Battery, 9};
constexpr Charge kHalfFull{PowerSource::Battery, 50};

const WorkerTexts& texts() { return workerTexts(Machine::Mac); }

// A controller on the in-memory machine with its watch running.
class Guarded : public WatchedController {
 public:
  explicit Guarded(ChargeNews news = ChargeNews::Told, Charge charge = kHalfFull)
      : WatchedController(std::make_shared<FakePower>(Machine::Mac, news), charge) {}

  // Closed-lid mode on, its helper holding the machine.
  void onWithTheLidClosed() {
    c_->ok("setOptions", R"({"mode":"closed"})");
    c_->ok("turnOn");
    ASSERT_TRUE(until([](const Status& st) { return st.phase == "open"; }));
    power_->setLid({true, true});
    ASSERT_TRUE(until([](const Status& st) { return st.phase == "closed"; }));
  }
};

// Turning on reads the charge: refused on battery at or below a floor that
// is not "never", allowed on mains or a UPS whatever the charge, and with
// no battery.
TEST(GuardTest, TurnOnIsRefusedOnBatteryAtOrBelowTheFloor) {
  struct Case {
    const char* name;
    Charge charge;
    int floor;
    std::string refusal;
  };
  const std::string atNine = fillIn(texts().belowFloor, 9, 10);
  const Case cases[] = {
      {"below", {PowerSource::Battery, 9}, 10, atNine},
      {"at", {PowerSource::Battery, 10}, 10, fillIn(texts().belowFloor, 10, 10)},
      {"above", {PowerSource::Battery, 11}, 10, ""},
      {"floor 50", {PowerSource::Battery, 42}, 50, fillIn(texts().belowFloor, 42, 50)},
      {"never", {PowerSource::Battery, 1}, 0, ""},
      {"mains", {PowerSource::Mains, 5}, 10, ""},
      {"UPS", {PowerSource::Ups, 5}, 10, ""},
      {"no battery", {PowerSource::Battery, -1}, 10, ""},
  };
  EXPECT_EQ(atNine, "The battery is at 9 %. zuvo keeps this Mac awake on battery only above 10 %.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g(ChargeNews::Looked, c.charge);
    g.c_->ok("setOptions", fmt::format(R"({{"mode":"open","batteryFloor":{}}})", c.floor));
    auto r = g.c_->call("turnOn");
    Status st = g.c_->status();
    EXPECT_EQ(r ? "" : r.error().text(), c.refusal);
    EXPECT_EQ(st.on, c.refusal.empty());
    EXPECT_EQ(g.power_->holds(), c.refusal.empty() ? 1u : 0u);
    EXPECT_EQ(st.battery, c.charge.battery);
    EXPECT_EQ(st.onBattery, c.charge.source == PowerSource::Battery);
  }
}

// Where the machine tells of its charge (Linux), the guard acts on the change
// itself; mains power plugged back in ends the floor.
TEST(GuardTest, AChargeToldFallingThroughTheFloorTurnsOffAtOnce) {
  Guarded g;
  g.c_->ok("turnOn");
  g.power_->setCharge({PowerSource::Mains, 9});
  ASSERT_TRUE(g.until([](const Status& st) { return st.battery == 9 && !st.onBattery; }));
  EXPECT_TRUE(g.c_->status().on);
  g.power_->setCharge(kAtNine);
  ASSERT_TRUE(g.until([](const Status& st) { return !st.on; }));
  Status st = g.c_->status();
  EXPECT_EQ(st.problem, "Turned off because the battery is at 9 %.");
  EXPECT_EQ(g.power_->holds(), 0u);
  // The switch is off in the file too: no turning on again at login.
  EXPECT_FALSE(loadSettings(g.c_->settingsFile()).settings.on);
  EXPECT_EQ(g.c_->call("turnOn").error().text(), fillIn(texts().belowFloor, 9, 10));
  g.power_->setCharge({PowerSource::Mains, 9});
  ASSERT_TRUE(g.until([](const Status& st) { return !st.onBattery; }));
  EXPECT_TRUE(g.c_->ok("turnOn").on);
}

// Where the controller looks (the Mac's pmset), it looks at turn-on and a
// minute apart while on, and not at all while off.
TEST(GuardTest, AChargeLookedAtIsReadAMinuteApartWhileOn) {
  Guarded g(ChargeNews::Looked);
  int atStart = g.power_->chargeReads();
  g.c_->clock().advance(5min);
  EXPECT_EQ(g.power_->chargeReads(), atStart);
  g.c_->ok("turnOn");
  EXPECT_EQ(g.power_->chargeReads(), atStart + 1);
  g.power_->setCharge(kAtNine);
  g.c_->clock().advance(59s);
  EXPECT_TRUE(g.c_->status().on);
  EXPECT_EQ(g.c_->status().battery, 50);
  g.c_->clock().advance(1s);
  ASSERT_TRUE(g.until([](const Status& st) { return !st.on; }));
  EXPECT_EQ(g.c_->status().problem, "Turned off because the battery is at 9 %.");
  int atOff = g.power_->chargeReads();
  g.c_->clock().advance(5min);
  EXPECT_EQ(g.power_->chargeReads(), atOff);
}

// The floor is an option: an absent field leaves it, a value that is none
// of the choices is refused, and raising it above the charge turns off.
TEST(GuardTest, TheFloorIsAnOptionKeptInTheSettings) {
  Guarded g;
  EXPECT_EQ(g.c_->status().batteryFloor, 10);
  g.c_->ok("turnOn");
  EXPECT_EQ(g.c_->ok("setOptions", R"({"mode":"open","batteryFloor":20})").batteryFloor, 20);
  EXPECT_EQ(loadSettings(g.c_->settingsFile()).settings.batteryFloor, 20);
  // A caller that does not know the field leaves the floor as it is.
  EXPECT_EQ(g.c_->ok("setOptions", R"({"mode":"open","minutes":60})").batteryFloor, 20);
  for (const char* bad : {"7", "-1", "100"}) {
    auto r = g.c_->call("setOptions", fmt::format(R"({{"mode":"open","batteryFloor":{}}})", bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "The floor can be Never, 5, 10, 20 or 50 %.");
  }
  EXPECT_EQ(g.c_->status().batteryFloor, 20);
  EXPECT_EQ(g.c_->status().minutes, 60);
  Status st = g.c_->ok("setOptions", R"({"mode":"open","minutes":60,"batteryFloor":50})");
  EXPECT_FALSE(st.on);
  EXPECT_EQ(st.problem, "Turned off because the battery is at 50 %.");
  // Never: nothing turns off on battery, however low.
  g.c_->ok("setOptions", R"({"mode":"open","batteryFloor":0})");
  EXPECT_TRUE(g.c_->ok("turnOn").on);
  g.power_->setCharge({PowerSource::Battery, 1});
  ASSERT_TRUE(g.until([](const Status& st) { return st.battery == 1; }));
  EXPECT_TRUE(g.c_->status().on);
}

// In closed-lid mode with the lid closed, the heat is looked at as the lid
// closes and a minute apart after; two Hot looks in a row turn off, through
// the normal turn-off, so the helper's end puts the machine to sleep.
TEST(GuardTest, HeatTurnsClosedLidModeOffOnTwoLooksInARow) {
  Guarded g;
  g.power_->setHeat({Heat::Hot, "CPU_Speed_Limit = 40"});
  g.onWithTheLidClosed();
  EXPECT_EQ(g.power_->heatReads(), 1);
  EXPECT_TRUE(g.c_->status().on);
  g.c_->clock().advance(60s);
  ASSERT_TRUE(g.until([](const Status& st) { return st.phase == "stopping"; }));
  EXPECT_EQ(g.power_->heatReads(), 2);
  EXPECT_EQ(g.c_->status().problem, "Turned off because the Mac was getting hot with its lid closed.");
  g.power_->endHelper({std::nullopt, std::string(texts().helperStopped)});
  ASSERT_TRUE(g.until([](const Status& st) { return st.phase == "off"; }));
  EXPECT_EQ(g.c_->status().problem, "Turned off because the Mac was getting hot with its lid closed.");
}

// The heat counts only in closed-lid mode with the lid closed, and only on
// looks in a row.
TEST(GuardTest, HeatIsIgnoredWhereItDoesNotCount) {
  {
    SCOPED_TRACE("a Normal look between two Hot ones");
    Guarded g;
    g.power_->setHeat({Heat::Hot, "CPU_Speed_Limit = 40"});
    g.onWithTheLidClosed();
    g.power_->setHeat({Heat::Normal, ""});
    g.c_->clock().advance(60s);
    g.power_->setHeat({Heat::Hot, "CPU_Speed_Limit = 40"});
    g.c_->clock().advance(60s);
    EXPECT_EQ(g.power_->heatReads(), 3);
    EXPECT_TRUE(g.c_->status().on);
  }
  {
    SCOPED_TRACE("the lid opened between two Hot looks");
    Guarded g;
    g.power_->setHeat({Heat::Hot, "CPU_Speed_Limit = 40"});
    g.onWithTheLidClosed();
    g.power_->setLid({true, false});
    ASSERT_TRUE(g.until([](const Status& st) { return st.phase == "open"; }));
    g.c_->clock().advance(60s);
    g.power_->setLid({true, true});
    ASSERT_TRUE(g.until([](const Status& st) { return st.phase == "closed"; }));
    EXPECT_EQ(g.power_->heatReads(), 2);
    EXPECT_TRUE(g.c_->status().on);
  }
  for (const char* mode : {"open", "closed"}) {
    SCOPED_TRACE(fmt::format("mode {}, lid {}", mode, mode == std::string("open") ? "closed" : "open"));
    Guarded g;
    g.power_->setHeat({Heat::Hot, "CPU_Speed_Limit = 40"});
    if (mode == std::string("open")) g.power_->setLid({true, true});
    g.c_->ok("setOptions", fmt::format(R"({{"mode":"{}"}})", mode));
    g.c_->ok("turnOn");
    ASSERT_TRUE(g.until([](const Status& st) { return st.phase == "awake" || st.phase == "open"; }));
    for (int i = 0; i < 3; i++) g.c_->clock().advance(60s);
    EXPECT_EQ(g.power_->heatReads(), 0);
    EXPECT_TRUE(g.c_->status().on);
  }
}

constexpr const char* kHold = R"({"id":"a1","kind":"command","description":"make","display":false,"since":""})";

// At the floor the guard ends every hold as well as the switch, with its
// sentence as the problem, whether the charge is told or looked at, and
// whether the switch is on or only holds keep the machine awake.
TEST(GuardTest, TheFloorEndsTheHoldsWithTheSwitch) {
  for (ChargeNews news : {ChargeNews::Told, ChargeNews::Looked}) {
    for (bool switchOn : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, switch {}", news == ChargeNews::Told ? "told" : "looked at",
                               switchOn ? "on" : "off"));
      Guarded g(news);
      if (switchOn) g.c_->ok("turnOn");
      g.c_->ok("hold", kHold);
      g.c_->ok("hold", R"({"id":"b2","kind":"process","description":"process 1234","display":true,"since":""})");
      g.power_->setCharge(kAtNine);
      // Looked at a minute apart, also while only holds keep the machine awake.
      if (news == ChargeNews::Looked) g.c_->clock().advance(60s);
      ASSERT_TRUE(g.until([](const Status& st) { return st.holds.empty(); }));
      Status st = g.c_->status();
      EXPECT_FALSE(st.on);
      EXPECT_EQ(st.phase, "off");
      EXPECT_EQ(st.problem, "Turned off because the battery is at 9 %.");
      EXPECT_EQ(g.power_->holds(), 0u);
      // Nothing is left to look after.
      if (news == ChargeNews::Looked) {
        int reads = g.power_->chargeReads();
        g.c_->clock().advance(5min);
        EXPECT_EQ(g.power_->chargeReads(), reads);
      }
    }
  }
}

// The heat turns closed-lid mode off and leaves the holds: they keep the
// machine awake with the lid open only, which the heat does not concern.
TEST(GuardTest, TheHeatLeavesTheHolds) {
  Guarded g;
  g.power_->setHeat({Heat::Hot, "CPU_Speed_Limit = 40"});
  g.c_->ok("hold", kHold);
  g.onWithTheLidClosed();
  g.c_->clock().advance(60s);
  ASSERT_TRUE(g.until([](const Status& st) { return !st.on; }));
  Status st = g.c_->status();
  EXPECT_EQ(st.problem, "Turned off because the Mac was getting hot with its lid closed.");
  EXPECT_EQ(st.holds.size(), 1u);
  EXPECT_EQ(st.phase, "awake");
  g.power_->endHelper({std::nullopt, std::string(texts().helperStopped)});
  // Its end is handled once its waiting task is gone; the watch runs on.
  ASSERT_TRUE(g.until([&](const Status&) { return g.c_->tasksRunning() == 1; }));
  EXPECT_EQ(g.power_->holds(), 1u);
  EXPECT_EQ(g.c_->status().holds.size(), 1u);
}

}  // namespace
}  // namespace zuvo
