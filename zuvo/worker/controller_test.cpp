// Turning on and off with the lid open, options, refusals, holds and the timer. Most
// run the real program on a simulated Mac; the timer runs a controller inside
// the test, on an in-memory machine and a clock the test moves, so a fired
// timer's callback can be held back while requests come first.

#include "zuvo/worker/controller.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "zuvo/worker/settings.hpp"
#include "zuvo/worker/testing/fake_power.hpp"
#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

std::vector<std::string> holdsLogged(const SimMac& mac) {
  std::vector<std::string> out;
  for (const auto& c : mac.commands())
    if (c.starts_with("/usr/bin/caffeinate")) out.push_back(c);
  return out;
}

// The stand-in logs itself once it runs, a moment after the worker started it.
std::vector<std::string> holdsLogged(const SimMac& mac, std::size_t n) {
  EXPECT_TRUE(eventually([&] { return holdsLogged(mac).size() >= n; })) << n << " holds";
  return holdsLogged(mac);
}


// The local time now plus some minutes, both ways round a minute's turn.
bool isClockAround(const std::string& got, std::chrono::system_clock::time_point before,
                   std::chrono::system_clock::time_point after, std::chrono::minutes plus = {}) {
  return got == clockTime(before + plus) || got == clockTime(after + plus);
}

TEST(ControllerTest, TurnOnAndOffWithTheLidOpen) {
  SimMac mac;
  Worker w(mac);
  auto before = std::chrono::system_clock::now();
  Status on = w.ok("turnOn");
  auto after = std::chrono::system_clock::now();
  EXPECT_TRUE(on.on);
  EXPECT_EQ(on.phase, "awake");
  EXPECT_EQ(on.problem, "");
  EXPECT_EQ(on.until, "");
  EXPECT_TRUE(isClockAround(on.since, before, after)) << on.since;
  EXPECT_EQ(holdsLogged(mac, 1), std::vector<std::string>{fmt::format("/usr/bin/caffeinate -i -w {}", w.pid())});
  auto held = mac.holding(1);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].watch, w.pid());
  EXPECT_FALSE(held[0].display);

  // A second turnOn changes nothing and starts no second hold.
  Status again = w.ok("turnOn");
  EXPECT_EQ(halvo::json::encode(again), halvo::json::encode(on));
  EXPECT_EQ(holdsLogged(mac).size(), 1u);

  Status off = w.ok("turnOff");
  EXPECT_FALSE(off.on);
  EXPECT_EQ(off.phase, "off");
  EXPECT_EQ(off.since, on.since);  // kept after turning off
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_TRUE(w.log().waitForText("turned on, while the lid is open"));
  EXPECT_TRUE(w.log().waitForText("turned off"));

  // turnOff while off touches neither the settings nor the flag file.
  fs::remove(mac.settingsFile());
  Status still = w.ok("turnOff");
  EXPECT_EQ(halvo::json::encode(still), halvo::json::encode(off));
  EXPECT_FALSE(fileExists(mac.settingsFile()));
  EXPECT_FALSE(fileExists(mac.flagFile()));

  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// Requests that are refused, and refused without changing anything.
struct RefusalCase {
  const char* name;
  const char* lid;
  std::vector<std::pair<std::string, std::string>> before;  // requests that succeed first
  std::string request, payload;
  std::string error;  // the whole text, or its start when it ends in "*"
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ControllerRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ControllerRefusalTest, RefusedAndNothingChanges) {
  const RefusalCase& c = GetParam();
  SimMac mac(c.lid);
  Worker w(mac);
  for (const auto& [name, payload] : c.before) w.ok(name, payload);
  Status was = w.ok("status");
  std::string settingsWere = readText(mac.settingsFile());
  auto holdsWere = holdsLogged(mac, was.on ? 1 : 0);

  std::string err = w.refused(c.request, c.payload);
  if (c.error.ends_with("*")) {
    EXPECT_TRUE(err.starts_with(c.error.substr(0, c.error.size() - 1))) << err;
  } else {
    EXPECT_EQ(err, c.error);
  }

  EXPECT_EQ(halvo::json::encode(w.ok("status")), halvo::json::encode(was));
  EXPECT_EQ(readText(mac.settingsFile()), settingsWere);
  EXPECT_EQ(holdsLogged(mac), holdsWere);
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

const char* const kNoLid = "This Mac has no lid, so it can be kept awake only while it is open.";

INSTANTIATE_TEST_SUITE_P(
    Requests, ControllerRefusalTest,
    ::testing::Values(
        RefusalCase{"ModeWithCapital", "open", {}, "setOptions", R"({"mode":"Open"})", R"(There is no mode called "Open".)"},
        RefusalCase{"NoMode", "open", {}, "setOptions", R"({"display":true})", R"(There is no mode called "".)"},
        RefusalCase{"ModeWithQuote", "open", {}, "setOptions", R"({"mode":"a\"b\n"})",
                    R"(There is no mode called "a\"b\n".)"},
        RefusalCase{"TooLong", "open", {}, "setOptions", R"({"mode":"closed","display":false,"minutes":1441})",
                    "The timer can be up to 24 hours."},
        RefusalCase{"NegativeWhileOn", "open", {{"turnOn", ""}}, "setOptions", R"({"mode":"open","minutes":-1})",
                    "The timer can be up to 24 hours."},
        RefusalCase{"ClosedWithoutLid", "none", {}, "setOptions", R"({"mode":"closed"})", kNoLid},
        RefusalCase{"ClosedWithoutLidWhileOn", "none", {{"turnOn", ""}}, "setOptions",
                    R"({"mode":"closed","minutes":5})", kNoLid},
        RefusalCase{"Unreadable", "open", {}, "setOptions", "[1]", "cannot read a setOptions request: *"},
        RefusalCase{"WrongType", "open", {}, "remember", R"({"on":"yes"})", "cannot read a remember request: *"},
        RefusalCase{"Unknown", "open", {}, "sleepNow", "", R"(unsupported request type: "sleepNow")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerTest, TurnOnClosedAfterTheLidWentAwayIsRefused) {
  SimMac mac("open");
  Worker w(mac);
  w.ok("setOptions", R"({"mode":"closed"})");
  mac.lid("none");
  ASSERT_TRUE(w.waitFor([](const Status& s) { return !s.hasLid; }));
  Status was = w.ok("status");
  EXPECT_EQ(was.phase, "nolid");
  EXPECT_EQ(w.refused("turnOn"), kNoLid);
  EXPECT_EQ(halvo::json::encode(w.ok("status")), halvo::json::encode(was));
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ControllerTest, TurnOnWithoutCaffeinateIsRefused) {
  SimMac mac;
  mac.fault("caffeinate", "missing");
  Worker w(mac);
  Status was = w.ok("status");
  std::string err = w.refused("turnOn");
  EXPECT_EQ(err, "The Mac could not be kept awake: cannot start " + mac.root() +
                     "/usr/bin/caffeinate: no such file or directory.");
  EXPECT_EQ(halvo::json::encode(w.ok("status")), halvo::json::encode(was));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ControllerTest, TimerLengthCountsFromNowAndZeroMeansNone) {
  SimMac mac;
  Worker w(mac);
  w.ok("turnOn");
  auto before = std::chrono::system_clock::now();
  Status st = w.ok("setOptions", R"({"mode":"open","minutes":1440})");  // the whole day is allowed
  auto after = std::chrono::system_clock::now();
  EXPECT_TRUE(isClockAround(st.until, before, after, std::chrono::minutes(1440))) << st.until;

  before = std::chrono::system_clock::now();
  st = w.ok("setOptions", R"({"mode":"open","minutes":45})");
  after = std::chrono::system_clock::now();
  EXPECT_EQ(st.minutes, 45);
  EXPECT_TRUE(isClockAround(st.until, before, after, std::chrono::minutes(45))) << st.until;

  st = w.ok("setOptions", R"({"mode":"open","minutes":0})");
  EXPECT_EQ(st.until, "");
  EXPECT_TRUE(st.on);
  EXPECT_EQ(st.phase, "awake");

  // A timer chosen while off starts with the next turnOn.
  w.ok("turnOff");
  st = w.ok("setOptions", R"({"mode":"open","minutes":30})");
  EXPECT_EQ(st.until, "");
  before = std::chrono::system_clock::now();
  st = w.ok("turnOn");
  after = std::chrono::system_clock::now();
  EXPECT_TRUE(isClockAround(st.until, before, after, std::chrono::minutes(30))) << st.until;
  st = w.ok("turnOff");
  EXPECT_EQ(st.until, "");
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(ControllerTest, DisplayChangeReplacesTheHoldWhileOn) {
  SimMac mac;
  Worker w(mac);
  w.ok("turnOn");
  // A caffeinate killed before it ran would leave no trace to compare with.
  mac.holding(1);
  holdsLogged(mac, 1);
  Status st = w.ok("setOptions", R"({"mode":"open","display":true})");
  EXPECT_TRUE(st.on);
  EXPECT_TRUE(st.display);
  EXPECT_EQ(holdsLogged(mac, 2), (std::vector<std::string>{fmt::format("/usr/bin/caffeinate -i -w {}", w.pid()),
                                                          fmt::format("/usr/bin/caffeinate -i -d -w {}", w.pid())}));
  auto holds = mac.holding(1);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_TRUE(holds[0].display);

  // The same choice again leaves the hold alone; back to off replaces it again.
  holdsLogged(mac, 2);
  w.ok("setOptions", R"({"mode":"open","display":true})");
  EXPECT_EQ(holdsLogged(mac).size(), 2u);
  w.ok("setOptions", R"({"mode":"open","display":false})");
  EXPECT_EQ(holdsLogged(mac, 3).back(), fmt::format("/usr/bin/caffeinate -i -w {}", w.pid()));
  ASSERT_TRUE(eventually([&] {
    auto a = mac.state().assertions;
    return a.size() == 1 && !a[0].display;
  }));
  for (const auto& e : w.events()) EXPECT_TRUE(e.on);

  // While off, the choice only waits for the next turnOn.
  w.ok("turnOff");
  w.ok("setOptions", R"({"mode":"open","display":true})");
  EXPECT_EQ(holdsLogged(mac).size(), 3u);
  w.ok("turnOn");
  EXPECT_EQ(holdsLogged(mac, 4).back(), fmt::format("/usr/bin/caffeinate -i -d -w {}", w.pid()));
  EXPECT_EQ(w.finish(), 0);
  EXPECT_TRUE(mac.state().assertions.empty());
  mac.expectNothingLeft();
}

TEST(ControllerTest, AKilledWorkerLeavesNoHold) {
  SimMac mac;
  Worker w(mac);
  w.ok("turnOn");
  ASSERT_EQ(mac.holding(1).size(), 1u);
  w.kill(SIGKILL);
  w.waitExit();
  // caffeinate watches the worker's process id and ends with it.
  mac.expectNothingLeft();
  EXPECT_TRUE(mac.state().assertions.empty());
}

std::string holdPayload(std::string_view id, bool display) {
  return fmt::format(R"({{"id":"{}","kind":"command","description":"make -j8","display":{},"since":""}})", id, display);
}

// Whether exactly one caffeinate runs, keeping the display on or not, or none.
bool heldAs(const SimMac& mac, std::optional<bool> display) {
  return eventually([&] {
    auto a = mac.state().assertions;
    return display ? a.size() == 1 && a[0].display == *display : a.empty();
  });
}

// A hold keeps the simulated Mac awake (caffeinate, lid open only) exactly
// while it exists, beside the switch and without it; one caffeinate serves
// both, replaced only when what it must do changes.
TEST(ControllerTest, HoldsKeepTheMacAwakeExactlyWhileTheyExist) {
  struct Step {
    std::string request, payload;
    bool on;
    const char* phase;
    std::size_t holds;
    std::optional<bool> display;  // the caffeinate's, none without one
    std::size_t started;          // caffeinates started in all
  };
  const Step steps[] = {
      {"hold", holdPayload("a1", false), false, "awake", 1, false, 1},
      {"hold", holdPayload("b2", false), false, "awake", 2, false, 1},
      {"turnOn", "", true, "awake", 2, false, 2},
      {"turnOff", "", false, "awake", 2, false, 2},
      {"hold", holdPayload("b2", true), false, "awake", 2, true, 3},
      {"release", R"({"id":"b2"})", false, "awake", 1, false, 4},
      {"release", R"({"id":"a1"})", false, "off", 0, std::nullopt, 4},
  };
  SimMac mac;
  Worker w(mac);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.request + " " + s.payload);
    Status st = w.ok(s.request, s.payload);
    EXPECT_EQ(st.on, s.on);
    EXPECT_EQ(st.phase, s.phase);
    EXPECT_EQ(st.mode, "open");
    EXPECT_EQ(st.holds.size(), s.holds);
    EXPECT_TRUE(heldAs(mac, s.display));
    auto started = holdsLogged(mac, s.started);
    EXPECT_EQ(started.size(), s.started);
    EXPECT_EQ(started.back(), fmt::format("/usr/bin/caffeinate -i{} -w {}", s.display.value_or(false) ? " -d" : "",
                                          w.pid()));
  }
  EXPECT_EQ(readText(mac.settingsFile()).find("hold"), std::string::npos);

  // On battery at the floor a hold is refused as turnOn is.
  mac.power("battery");
  mac.battery("9");
  EXPECT_EQ(w.refused("hold", holdPayload("a1", false)),
            "The battery is at 9 %. zuvo keeps this Mac awake on battery only above 10 %.");
  EXPECT_TRUE(heldAs(mac, std::nullopt));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// However the worker ends, its hold ends with it.
TEST(ControllerTest, AHoldEndsWithTheWorker) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "SIGKILL" : "input ended");
    SimMac mac;
    Worker w(mac);
    w.ok("hold", holdPayload("a1", true));
    ASSERT_TRUE(heldAs(mac, true));
    if (killed) {
      w.kill(SIGKILL);
      w.waitExit();
    } else {
      EXPECT_EQ(w.finish(), 0);
    }
    EXPECT_TRUE(heldAs(mac, std::nullopt));
    mac.expectNothingLeft();
  }
}

TEST(ControllerTest, FlagFileThatCannotBeWrittenRefusesClosedLid) {
  SimMac mac;
  Worker w(mac);
  w.ok("turnOn");
  fs::create_directories(mac.flagFile());  // a folder where the flag file goes
  std::string err = w.refused("setOptions", R"({"mode":"closed","minutes":10})");
  EXPECT_EQ(err, "The flag file could not be made: open " + mac.flagFile() + ": is a directory.");
  // Display and minutes are taken; the mode stays "open" and so does the hold.
  Status st = w.ok("status");
  EXPECT_EQ(st.mode, "open");
  EXPECT_EQ(st.minutes, 10);
  EXPECT_EQ(st.phase, "awake");
  EXPECT_EQ(readText(mac.settingsFile()), "{\"remember\":false,\"on\":true,\"mode\":\"open\",\"minutes\":10}\n");
  EXPECT_EQ(mac.holding(1).size(), 1u);

  w.ok("turnOff");
  w.ok("setOptions", R"({"mode":"closed"})");
  EXPECT_EQ(w.refused("turnOn"), "The flag file could not be made: open " + mac.flagFile() + ": is a directory.");
  EXPECT_FALSE(w.ok("status").on);
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

// ---- the timer, inside the test process on a clock the test moves ----

class TimerTest : public ::testing::Test {
 protected:
  TempDir dir_{TempDir::Where::Memory};
  LocalController c_{dir_.path(), std::make_shared<FakePower>()};

  std::string clockIn(std::chrono::minutes m) { return clockTime(c_.clock().now() + m); }
};

TEST_F(TimerTest, RunsOutAndTurnsOff) {
  c_.ok("setOptions", R"({"mode":"open","minutes":2})");
  Status on = c_.ok("turnOn");
  EXPECT_EQ(on.until, clockIn(2min));
  EXPECT_EQ(on.since, clockTime(c_.clock().now()));
  c_.clock().advance(119s);
  EXPECT_TRUE(c_.status().on);
  c_.clock().advance(1s);
  Status st = c_.status();
  EXPECT_FALSE(st.on);
  EXPECT_EQ(st.phase, "off");
  EXPECT_EQ(st.until, "");
  EXPECT_EQ(st.since, on.since);
  EXPECT_EQ(readText(c_.settingsFile()), "{\"remember\":false,\"on\":false,\"mode\":\"open\",\"minutes\":2}\n");
}

// A timer that has fired while requests get to the state first: its callback
// runs after them and acts only on the timer it belongs to.
struct TimerRaceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> meanwhile;
  bool on;  // after the fired callback has run
};

void PrintTo(const TimerRaceCase& c, std::ostream* os) { *os << c.name; }

class TimerRaceTest : public TimerTest, public ::testing::WithParamInterface<TimerRaceCase> {};

TEST_P(TimerRaceTest, FiredCallbackActsOnlyOnItsOwnTimer) {
  const TimerRaceCase& c = GetParam();
  c_.ok("setOptions", R"({"mode":"open","minutes":1})");
  c_.ok("turnOn");
  // The timer's callback, and the battery guard's look, due at the same minute.
  auto fired = c_.clock().advanceAndHold(1min);
  ASSERT_EQ(fired.size(), 2u);
  for (const auto& [name, payload] : c.meanwhile) c_.ok(name, payload);
  Status before = c_.status();
  for (const auto& callback : fired) callback();
  Status st = c_.status();
  EXPECT_EQ(st.on, c.on);
  if (c.on) {
    EXPECT_EQ(halvo::json::encode(st), halvo::json::encode(before));
  }

  // The timer that runs now, if any, still runs out.
  c_.clock().advance(std::chrono::minutes(kMaxMinutes));
  EXPECT_EQ(c_.status().on, st.on && st.minutes == 0);
  c_.ok("turnOff");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TimerRaceTest,
    ::testing::Values(TimerRaceCase{"NothingMeanwhile", {}, false},
                      TimerRaceCase{"TurnedOffAndOnAgain", {{"turnOff", ""}, {"turnOn", ""}}, true},
                      TimerRaceCase{"TurnedOffAndOnWithoutTimer",
                                    {{"turnOff", ""}, {"setOptions", R"({"mode":"open"})"}, {"turnOn", ""}},
                                    true},
                      TimerRaceCase{"MinutesChanged", {{"setOptions", R"({"mode":"open","minutes":45})"}}, true},
                      TimerRaceCase{"TimerTakenAway", {{"setOptions", R"({"mode":"open"})"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, UnchangedMinutesKeepTheRunningTimer) {
  c_.ok("setOptions", R"({"mode":"open","minutes":30})");
  std::string until = c_.ok("turnOn").until;
  EXPECT_EQ(until, clockIn(30min));
  c_.clock().advance(20min);
  EXPECT_EQ(c_.ok("setOptions", R"({"mode":"open","minutes":30})").until, until);
  EXPECT_EQ(c_.ok("setOptions", R"({"mode":"open","display":true,"minutes":30})").until, until);
  c_.clock().advance(10min);
  EXPECT_FALSE(c_.status().on);
}

TEST_F(TimerTest, ChangedMinutesCountFromNow) {
  c_.ok("setOptions", R"({"mode":"open","minutes":30})");
  c_.ok("turnOn");
  c_.clock().advance(20min);
  EXPECT_EQ(c_.ok("setOptions", R"({"mode":"open","minutes":45})").until, clockIn(45min));
  c_.clock().advance(44min);
  EXPECT_TRUE(c_.status().on);
  c_.clock().advance(1min);
  EXPECT_FALSE(c_.status().on);
}

}  // namespace
}  // namespace zuvo
