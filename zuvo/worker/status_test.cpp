/*
 * Pins down the phase rule, the JSON form of the status and its holds, the wire names, and the
 * clock times. The phase cases fill a Status by hand and call setPhase, while the JSON cases
 * encode one and compare either the whole text or just the parsed keys with the contract's lists.
 * Expected names are mostly spelled out as literals, so a changed name in the contract's tables
 * fails here too. Each test builds its own objects and shares no state with the others.
 */
#include "zuvo/worker/status.hpp"

#include <ctime>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zuvo {
namespace {

struct PhaseCase {
  bool on;
  const char* mode;
  bool armed;
  bool lidClosed;
  bool hasLid;
  bool stopping;
  const char* phase;
  // Last and defaulted, so rows that leave it out run with no hold.
  bool held = false;  // a hold exists
};

TEST(StatusTest, PhaseRuleFirstMatchWins) {
  // Many rows satisfy several branches at once, which is what fixes their order. Switch off, lid
  // closed, a lid present and `stopping` true gives "stopping", not "off"; the same row with a
  // hold gives "awake". With the switch on in closed mode, a hold changes nothing: unarmed is
  // still "starting".
  const PhaseCase cases[] = {
      {true, "open", false, true, true, true, "awake"},
      {true, "open", true, false, false, false, "awake"},
      {true, "closed", false, true, true, false, "starting"},  // not "closed" before sleep is seen disabled
      {true, "closed", false, false, true, true, "starting"},
      {true, "closed", true, true, true, false, "closed"},
      {true, "closed", true, false, true, true, "open"},
      {false, "closed", true, true, true, true, "stopping"},
      {false, "open", false, false, false, true, "stopping"},
      {false, "closed", true, true, true, false, "off"},
      {false, "open", false, false, false, false, "nolid"},
      // Holds with the switch off show awake, whatever else is going on.
      {false, "closed", true, true, true, true, "awake", true},
      {false, "closed", false, false, true, false, "awake", true},
      {false, "open", false, false, false, false, "awake", true},
      {true, "closed", false, true, true, false, "starting", true},
      {true, "closed", true, true, true, false, "closed", true},
  };
  for (const auto& c : cases) {
    // A fresh Status for each row, so that a hold added for one row can't turn the next into
    // "awake".
    Status st;
    st.on = c.on;
    st.mode = c.mode;
    st.armed = c.armed;
    st.lidClosed = c.lidClosed;
    st.hasLid = c.hasLid;
    // setPhase asks only whether `holds` is empty, so the hold's own values don't matter here.
    if (c.held) st.holds.push_back({"a1", "command", "make", false, "09:05"});
    st.setPhase(c.stopping);
    EXPECT_EQ(st.phase, c.phase) << "on=" << c.on << " mode=" << c.mode << " armed=" << c.armed
                                 << " lidClosed=" << c.lidClosed << " hasLid=" << c.hasLid
                                 << " stopping=" << c.stopping << " held=" << c.held;
  }
}

TEST(StatusTest, JsonHasNineteenKeysInOrderAndNeverArmed) {
  Status st;
  // Set to true so that the exact comparisons below would fail if `armed` were ever written.
  st.armed = true;
  // The floor of 10 is contract::kDefaultBatteryFloor; changing that default means changing this
  // text as well.
  EXPECT_EQ(halvo::json::encode(st),
            R"({"on":false,"phase":"","mode":"","display":false,"minutes":0,"until":"","lidClosed":false,)"
            R"("sleepDisabled":false,"hasLid":false,"ruleInstalled":false,"since":"","problem":"","remember":false,)"
            R"("machine":"","lidAccess":"","batteryFloor":10,"battery":-1,"onBattery":false,"holds":[]})");
  st.on = true;
  // Written directly, not derived: this test is about encoding, so setPhase is never called.
  st.phase = "awake";
  st.mode = "open";
  st.minutes = 1440;
  st.until = "09:05";
  // The quotes inside the text must come out escaped.
  st.problem = "It \"stopped\".";
  st.machine = statusName(Machine::Linux);
  st.lidAccess = statusName(LidAccess::Refused);
  st.batteryFloor = 0;
  // Fills two fields at once: `battery` becomes 42 and `onBattery` true.
  st.setCharge({PowerSource::Battery, 42});
  st.holds = {{"a1", "command", "make -j8", false, "14:05"}, {"b2", "process", "process 1234", true, "14:07"}};
  EXPECT_EQ(halvo::json::encode(st),
            R"({"on":true,"phase":"awake","mode":"open","display":false,"minutes":1440,"until":"09:05",)"
            R"("lidClosed":false,"sleepDisabled":false,"hasLid":false,"ruleInstalled":false,"since":"",)"
            R"("problem":"It \"stopped\".","remember":false,"machine":"linux","lidAccess":"refused",)"
            R"("batteryFloor":0,"battery":42,"onBattery":true,"holds":[)"
            R"({"id":"a1","kind":"command","description":"make -j8","display":false,"since":"14:05"},)"
            R"({"id":"b2","kind":"process","description":"process 1234","display":true,"since":"14:07"}]})");
}

// The app reads the record by the contract's keys: a key renamed, added or
// moved on the worker's side alone would be read as absent there.
TEST(StatusTest, WritesExactlyTheContractsKeysInItsOrder) {
  Status st;
  st.on = true;
  st.setPhase(false);
  st.setLidAccess(LidAccess::Granted);
  const auto parsed = halvo::json::parse(halvo::json::encode(st));
  // ASSERT, not EXPECT, because the code below dereferences the parsed value.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  std::vector<std::string_view> keys;
  // The views point into `parsed`, so it must outlive `keys`, and the loop must bind by reference.
  for (const auto& [key, value] : parsed->members) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAreArray(contract::kStatusKeys));

  // A hold is encoded on its own because the status above has none, so its keys never appeared
  // there.
  const auto hold = halvo::json::parse(halvo::json::encode(Hold{"a1", "command", "make", true, "09:05"}));
  ASSERT_TRUE(hold.has_value()) << hold.error().text();
  std::vector<std::string_view> holdKeys;
  for (const auto& [key, value] : hold->members) holdKeys.push_back(key);
  EXPECT_THAT(holdKeys, ::testing::ElementsAreArray(contract::kHoldKeys));
}

// Every phase the rule derives and every mode the worker keeps is a name the
// contract knows.
TEST(StatusTest, PhasesAndModesAreTheContractsNames) {
  for (std::string_view name : {phase::kAwake, phase::kStarting, phase::kClosed, phase::kOpen, phase::kStopping,
                                phase::kOff, phase::kNoLid})
    EXPECT_TRUE(contract::fromWireName<contract::Phase>(name).has_value()) << name;
  for (std::string_view name : {mode::kOpen, mode::kClosed})
    EXPECT_TRUE(contract::fromWireName<contract::Mode>(name).has_value()) << name;
  // With closed mode, unarmed and no lid, the switch on gives "starting" either way; off gives
  // "stopping" or "nolid".
  for (bool on : {false, true})
    for (bool stopping : {false, true}) {
      Status st;
      st.on = on;
      st.mode = mode::kClosed;
      st.setPhase(stopping);
      EXPECT_TRUE(contract::fromWireName<contract::Phase>(st.phase).has_value()) << st.phase;
    }
}

TEST(StatusTest, NamesOfMachinesAndLidAccess) {
  // Compared with literals rather than the contract's constants, which would agree with themselves
  // whatever they held.
  EXPECT_EQ(statusName(Machine::Mac), "mac");
  EXPECT_EQ(statusName(Machine::Linux), "linux");
  EXPECT_EQ(statusName(LidAccess::Granted), "granted");
  EXPECT_EQ(statusName(LidAccess::Asks), "asks");
  EXPECT_EQ(statusName(LidAccess::Refused), "refused");
}

TEST(StatusTest, ClockTimeIsLocalTwentyFourHourWithLeadingZeros) {
  struct Case {
    int hour, minute;
    const char* want;
  } cases[] = {{9, 5, "09:05"}, {0, 0, "00:00"}, {23, 59, "23:59"}, {13, 7, "13:07"}};
  for (const auto& c : cases) {
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    // Lets mktime work out whether daylight saving applies on that date. mktime reads the fields
    // as local time and clockTime converts back to local time, so the expected text holds in
    // whatever zone the test runs.
    local.tm_isdst = -1;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(clockTime(t), c.want);
    EXPECT_TRUE(isClockTime(clockTime(t)));
  }
  // Each of these breaks one of the checks: "9:05" the length, "09-05" the separator, "24:00" and
  // "23:60" the ranges, "ab:cd" the digits. "090:5" has the right length, but its colon is one
  // place too late.
  for (const char* not_ : {"", "9:05", "09:5", "24:00", "23:60", "09-05", "09:05 ", "ab:cd", "090:5"})
    EXPECT_FALSE(isClockTime(not_)) << not_;
}

}  // namespace
}  // namespace zuvo
