// The battery and heat guard through the real worker on simulated Macs: the
// charge the status shows and turn-on weighs is what pmset -g batt prints, and
// the worker turns itself off when the charge falls through the floor while
// on, or when pmset -g therm tells of a CPU held back with the lid closed.
// The worker looks once a minute while on, so the tests that wait for a look
// run their Macs side by side.

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zuvo/worker/mac/rule.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;

// Longer than the worker's minute between looks, with room to spare.
constexpr halvo::Duration kLookPatience = 90s;

// How often the Mac's log has the line, probes included.
std::size_t timesRun(const SimMac& mac, std::string_view line) {
  std::size_t n = 0;
  std::istringstream in(mac.sim({"log", mac.root()}));
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

std::string refusedAt(int charge) {
  return fmt::format("The battery is at {} %. zuvo keeps this Mac awake on battery only above 10 %.", charge);
}

TEST(MacGuardTest, TurnOnWeighsTheChargeAgainstTheFloor) {
  struct Case {
    const char* power;
    const char* battery;
    std::int64_t shown;  // the status's battery
    bool onBattery;
    std::string refusal;  // "" where it turns on
  };
  const Case cases[] = {
      {"battery", "9", 9, true, refusedAt(9)},
      {"battery", "10", 10, true, refusedAt(10)},
      {"battery", "11", 11, true, ""},
      {"battery", "42", 42, true, ""},
      {"ac", "5", 5, false, ""},    // no floor on AC power
      {"ups", "5", 5, false, ""},   // nor on a UPS
      {"ac", "none", -1, false, ""},  // a Mac without a battery
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.power, c.battery));
    SimMac mac;
    mac.power(c.power);
    mac.battery(c.battery);
    Worker w(mac);
    if (c.refusal.empty()) {
      Status on = w.ok("turnOn");
      EXPECT_TRUE(on.on);
      EXPECT_EQ(on.phase, "awake");
      EXPECT_EQ(on.problem, "");
      EXPECT_EQ(mac.holding(1).size(), 1u);
    } else {
      EXPECT_EQ(w.refused("turnOn"), c.refusal);
      EXPECT_TRUE(mac.state().assertions.empty());
      EXPECT_EQ(mac.countCommand(fmt::format("/usr/bin/caffeinate -i -w {}", w.pid())), 0u);
    }
    // The status shows the charge the turn-on was weighed on.
    Status st = w.ok("status");
    EXPECT_EQ(st.on, c.refusal.empty());
    EXPECT_EQ(st.battery, c.shown);
    EXPECT_EQ(st.onBattery, c.onBattery);
    EXPECT_EQ(st.batteryFloor, 10);
    EXPECT_EQ(w.finish(), 0);
    mac.expectNothingLeft();
  }
}

// Before anything is turned on, the status already tells of the battery, so
// the panel can offer the floor on a Mac that has one.
TEST(MacGuardTest, StatusAtStartShowsTheCharge) {
  SimMac mac;
  mac.power("battery");
  mac.battery("42");
  Worker w(mac);
  Status st;
  EXPECT_TRUE(eventually([&] {
    st = w.ok("status");
    return st.battery == 42 && st.onBattery;
  })) << "the status shows battery " << st.battery << ", onBattery " << st.onBattery;
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// The charge is read again at each turn-on, not only at the start: a battery
// run down since is refused, and once AC power is back the same charge is not.
TEST(MacGuardTest, TurnOnReadsTheChargeAnew) {
  SimMac mac;
  mac.power("battery");
  mac.battery("42");
  Worker w(mac);
  EXPECT_EQ(w.ok("status").battery, 42);
  mac.battery("9");
  EXPECT_EQ(w.refused("turnOn"), refusedAt(9));
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.battery == 9 && s.onBattery; }));
  mac.power("ac");
  Status on = w.ok("turnOn");
  EXPECT_TRUE(on.on);
  EXPECT_EQ(on.battery, 9);
  EXPECT_FALSE(on.onBattery);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// One Mac kept awake in a mode of its own, for the tests that run several side
// by side.
struct GuardedMac {
  const char* name;
  std::string mode;  // "open" or "closed"
  const char* lid;   // the lid throughout: "open" or "closed"
  std::unique_ptr<SimMac> mac;
  std::unique_ptr<Worker> worker;

  GuardedMac(const char* n, std::string m, const char* l) : name(n), mode(std::move(m)), lid(l) {}

  // Starts the worker and turns on, once the Mac is set up by `prepare`;
  // returns when it holds the Mac.
  void turnOn(const std::function<void(const SimMac&)>& prepare) {
    mac = std::make_unique<SimMac>(lid);
    mac->installRule(ruleText(currentUser()->login));
    prepare(*mac);
    worker = std::make_unique<Worker>(*mac);
    worker->ok("setOptions", fmt::format(R"({{"mode":"{}"}})", mode));
    Status st = worker->ok("turnOn");
    EXPECT_TRUE(st.on) << name;
    std::string holding = mode == "open" ? "awake" : lid;
    EXPECT_TRUE(worker->waitFor([&](const Status& s) {
      return s.phase == holding && (mode == "open" || std::string_view(lid) == "closed" || s.sleepDisabled);
    })) << name;
  }

  // Waits for the worker to turn itself off; the status then.
  std::optional<Status> off() {
    return worker->waitFor([](const Status& s) { return s.phase == "off"; }, kLookPatience);
  }

  // The Mac after the turn-off: nothing holds it, and it was put to sleep
  // exactly when the lid was closed.
  void expectLetGo() {
    EXPECT_TRUE(mac->state().assertions.empty()) << name;
    EXPECT_FALSE(mac->state().sleepDisabled) << name;
    EXPECT_EQ(mac->state().sleeps, std::string_view(lid) == "closed" ? 1 : 0) << name;
  }

  void finish() {
    EXPECT_EQ(worker->finish(), 0) << name;
    mac->expectNothingLeft();
  }
};

// The charge falls through the floor while on, in each mode: each worker turns
// off at its next look, through the normal turn-off (a closed lid sleeps).
TEST(MacGuardTest, ChargeFallingThroughTheFloorTurnsOffInEachMode) {
  std::vector<GuardedMac> macs;
  macs.emplace_back("open", "open", "open");
  macs.emplace_back("closed, lid open", "closed", "open");
  macs.emplace_back("closed, lid closed", "closed", "closed");
  for (auto& m : macs) {
    m.turnOn([](const SimMac& mac) {
      mac.power("battery");
      mac.battery("42");
    });
  }
  for (auto& m : macs) m.mac->battery("9");
  for (auto& m : macs) {
    auto off = m.off();
    ASSERT_TRUE(off) << m.name << ": still on";
    EXPECT_FALSE(off->on) << m.name;
    EXPECT_EQ(off->problem, "Turned off because the battery is at 9 %.") << m.name;
    EXPECT_EQ(off->battery, 9) << m.name;
    EXPECT_TRUE(off->onBattery) << m.name;
    m.expectLetGo();
  }
  for (auto& m : macs) m.finish();
}

// The CPU held to 40 % of its speed on each Mac: only closed-lid mode with the
// lid closed looks at the heat (as the lid closes, and a minute later), and
// turns off once it has seen it twice. The others, lid-open mode with its lid
// closed and closed-lid mode with its lid open, turned on before it, have had
// at least as long to look and are still on.
TEST(MacGuardTest, HeatTurnsOffOnlyClosedLidModeWithTheLidClosed) {
  std::vector<GuardedMac> macs;
  macs.emplace_back("open, lid closed", "open", "closed");
  macs.emplace_back("closed, lid open", "closed", "open");
  macs.emplace_back("closed, lid closed", "closed", "open");
  for (auto& m : macs) m.turnOn([](const SimMac& mac) { mac.speedLimit("40"); });
  GuardedMac& hot = macs.back();
  hot.mac->lid("close");
  hot.lid = "closed";
  ASSERT_TRUE(hot.worker->waitFor([](const Status& s) { return s.phase == "closed"; }));
  auto off = hot.off();
  ASSERT_TRUE(off) << "still on";
  EXPECT_EQ(off->problem, "Turned off because the Mac was getting hot with its lid closed.");
  hot.expectLetGo();
  EXPECT_TRUE(hot.worker->log().waitForText("CPU_Speed_Limit = 40"));
  EXPECT_GE(timesRun(*hot.mac, "/usr/bin/pmset -g therm"), 2u);

  for (std::size_t i = 0; i + 1 < macs.size(); i++) {
    GuardedMac& m = macs[i];
    Status st = m.worker->ok("status");
    EXPECT_TRUE(st.on) << m.name;
    EXPECT_EQ(st.problem, "") << m.name;
    EXPECT_EQ(timesRun(*m.mac, "/usr/bin/pmset -g therm"), 0u) << m.name;
  }
  for (auto& m : macs) m.finish();
}

}  // namespace
}  // namespace zuvo
