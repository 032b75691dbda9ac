/*
 * Checks the worker's Status record at its two edges: the phase derived from its fields, and the
 * JSON text encoded from it. Expected values are spelled out where a rule or the exact text is
 * tested, and taken from the contract's own lists where both sides must agree on names. Each test
 * builds its own records, so none depends on another having run.
 */
#include "zuvo/worker/status.hpp"

#include <ctime>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zuvo {
namespace {

// Rows fill these fields by position, and five of the seven are bools, so swapping two of them
// here would still compile while changing what each row means.
struct PhaseCase {
  bool on;
  const char* mode;
  bool armed;
  bool lidClosed;
  bool hasLid;
  bool stopping;
  const char* phase;
};

// The rows pin the order of the rule. While on is true, stopping has no effect: mode "closed",
// armed, lid open and stopping still gives "open". While on is false, stopping comes first, and
// only then does hasLid choose between "off" and "nolid".
TEST(StatusTest, PhaseRuleFirstMatchWins) {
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
  };
  for (const auto& c : cases) {
    Status st;
    st.on = c.on;
    st.mode = c.mode;
    st.armed = c.armed;
    st.lidClosed = c.lidClosed;
    st.hasLid = c.hasLid;
    // Comes after the assignments because the phase is worked out from the fields as they stand at
    // this call.
    st.setPhase(c.stopping);
    EXPECT_EQ(st.phase, c.phase) << "on=" << c.on << " mode=" << c.mode << " armed=" << c.armed
                                 << " lidClosed=" << c.lidClosed << " hasLid=" << c.hasLid
                                 << " stopping=" << c.stopping;
  }
}

TEST(StatusTest, JsonHasEighteenKeysInOrderAndNeverArmed) {
  Status st;
  // Set to true so that the exact comparison below would fail if armed ever reached the JSON.
  st.armed = true;
  EXPECT_EQ(halvo::json::encode(st),
            R"({"on":false,"phase":"","mode":"","display":false,"minutes":0,"until":"","lidClosed":false,)"
            R"("sleepDisabled":false,"hasLid":false,"ruleInstalled":false,"since":"","problem":"","remember":false,)"
            R"("machine":"","lidAccess":"","batteryFloor":10,"battery":-1,"onBattery":false})");
  st.on = true;
  // Assigned directly rather than through setPhase, so this test covers the encoding alone.
  st.phase = "awake";
  st.mode = "open";
  st.minutes = 1440;
  st.until = "09:05";
  st.problem = "It \"stopped\".";
  st.machine = statusName(Machine::Linux);
  st.lidAccess = statusName(LidAccess::Refused);
  // Zero differs from the default of 10, which shows that a floor of 0 is written as such.
  st.batteryFloor = 0;
  // One call fills two keys: battery becomes 42 and onBattery true.
  st.setCharge({PowerSource::Battery, 42});
  EXPECT_EQ(halvo::json::encode(st),
            R"({"on":true,"phase":"awake","mode":"open","display":false,"minutes":1440,"until":"09:05",)"
            R"("lidClosed":false,"sleepDisabled":false,"hasLid":false,"ruleInstalled":false,"since":"",)"
            R"("problem":"It \"stopped\".","remember":false,"machine":"linux","lidAccess":"refused",)"
            R"("batteryFloor":0,"battery":42,"onBattery":true})");
}

// The app reads the record by the contract's keys: a key renamed, added or
// moved on the worker's side alone would be read as absent there.
TEST(StatusTest, WritesExactlyTheContractsKeysInItsOrder) {
  Status st;
  st.on = true;
  st.setPhase(false);
  st.setLidAccess(LidAccess::Granted);
  const auto parsed = halvo::json::parse(halvo::json::encode(st));
  // Stops the test on a parse failure, since the loop below dereferences the result.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : parsed->members) keys.push_back(key);
  // Compares position by position and in length, so a moved, missing or extra key fails.
  EXPECT_THAT(keys, ::testing::ElementsAreArray(contract::kStatusKeys));
}

// Every phase the rule derives and every mode the worker keeps is a name the
// contract knows.
TEST(StatusTest, PhasesAndModesAreTheContractsNames) {
  for (std::string_view name : {phase::kAwake, phase::kStarting, phase::kClosed, phase::kOpen, phase::kStopping,
                                phase::kOff, phase::kNoLid})
    EXPECT_TRUE(contract::fromWireName<contract::Phase>(name).has_value()) << name;
  for (std::string_view name : {mode::kOpen, mode::kClosed})
    EXPECT_TRUE(contract::fromWireName<contract::Mode>(name).has_value()) << name;
  // hasLid keeps its default of false, so the two passes with on false yield "stopping" and
  // "nolid".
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
  EXPECT_EQ(statusName(Machine::Mac), "mac");
  EXPECT_EQ(statusName(Machine::Linux), "linux");
  EXPECT_EQ(statusName(LidAccess::Granted), "granted");
  EXPECT_EQ(statusName(LidAccess::Asks), "asks");
  EXPECT_EQ(statusName(LidAccess::Refused), "refused");
}

TEST(StatusTest, ClockTimeIsLocalTwentyFourHourWithLeadingZeros) {
  struct Case {
    int hour, minute;
    // 13:07 rules out a twelve-hour clock, and 09:05 needs both numbers padded.
    const char* want;
  } cases[] = {{9, 5, "09:05"}, {0, 0, "00:00"}, {23, 59, "23:59"}, {13, 7, "13:07"}};
  for (const auto& c : cases) {
    std::tm local{};
    // Years count from 1900 and months from 0, so this is 15 January 2024.
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    // A negative value makes mktime work out for itself whether daylight saving applies. It reads
    // the fields as local time, so the expected text holds in whatever zone the test runs.
    local.tm_isdst = -1;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(clockTime(t), c.want);
  }
}

}  // namespace
}  // namespace zuvo
