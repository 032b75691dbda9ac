/*
 * Checks the parsers of the probes on text alone, without running ioreg or pmset. Whole reports
 * serve as the base, and most variants are made from them by changing one piece with replaced(),
 * so that the surrounding lines stay in place as things the parser must pass over. Each test walks
 * a table of named cases and compares the parsed result with the wanted one. Short handwritten
 * lines cover the edges, such as missing keys, odd spacing and repeated lines.
 */
#include "zuvo/worker/mac/probes.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// ioreg -r -k AppleClamshellState -d 4 on a MacBook, lid open.
const std::string kIoregOpen = R"(+-o IOPMrootDomain  <class IOPMrootDomain, id 0x100000111, registered, matched, active, busy 0 (0 ms), retain 281>
  | {
  |   "IOPMSystemSleepType" = 7
  |   "SleepWakeUUID" = "6F3B0F57-92C1-4D7A-9E1C-2D0B5B1E8C44"
  |   "Supported Features" = {"DisplayDims"=4294967297,"Hibernation"=38654705665}
  |   "AppleClamshellCausesSleep" = Yes
  |   "IOPMDeepIdleSupported" = Yes
  |   "AppleClamshellState" = No
  |   "IOSleepSupported" = Yes
  |   "DesktopMode" = No
  |   "IOUserClientClass" = "RootDomainUserClient"
  |   "IOPowerManagement" = {"ChildrenPowerState"=2,"DevicePowerState"=2,"CurrentPowerState"=2,"CapabilityFlags"=32898,"MaxPowerState"=2,"DriverPowerState"=0}
  | }
  | 
  +-o IOPMPowerSource  <class IOPMPowerSource, id 0x100000114, registered, matched, active, busy 0 (0 ms), retain 6>
  +-o RootDomainUserClient  <class RootDomainUserClient, id 0x1000003d2, !registered, !matched, active, busy 0, retain 5>
)";

// pmset -g on a MacBook, with sleep disabled and a caffeinate holding idle sleep off.
const std::string kPmsetDisabled =
    "System-wide power settings:\n"
    " SleepDisabled\t\t1\n"
    "Currently in use:\n"
    " standby              1\n"
    " Sleep On Power Button 1\n"
    " hibernatefile        /var/vm/sleepimage\n"
    " powernap             1\n"
    " networkoversleep     0\n"
    " disksleep            10\n"
    " sleep                1 (sleep prevented by caffeinate, powerd)\n"
    " hibernatemode        3\n"
    " ttyskeepawake        1\n"
    " displaysleep         10\n"
    " tcpkeepalive         1\n"
    " lowpowermode         0\n"
    " womp                 0\n";

// Changes the first place where from occurs, in a copy, so the shared reports stay as they are.
// The piece must occur in the text: otherwise find gives npos and replace throws
// std::out_of_range, which fails the test instead of letting it run on an unchanged report.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(Probes, ParseLid) {
  struct Case {
    const char* name;
    std::string text;
    // In the order hasLid, closed: {true, false} is an open lid, {false, false} a Mac that tells
    // of none.
    LidState want;
  };
  // The full report has other keys set to Yes, such as "AppleClamshellCausesSleep" above the
  // wanted line, so a parser that took the wrong line would call the open report closed. The row
  // with Windows line ends needs the "\r" trimmed off, since "Yes\r" would not equal "Yes" and
  // would read as open. Only an exact "Yes" is closed, yet any value after the key, even an empty
  // one, proves that there is a lid.
  const Case cases[] = {
      {"a Mac's report, open", kIoregOpen, {true, false}},
      {"a Mac's report, closed", replaced(kIoregOpen, "\"AppleClamshellState\" = No", "\"AppleClamshellState\" = Yes"),
       {true, true}},
      {"a Mac's report with Windows line ends",
       replaced(kIoregOpen, "\"AppleClamshellState\" = No\n", "\"AppleClamshellState\" = Yes\r\n"), {true, true}},
      {"closed", "  |   \"AppleClamshellState\" = Yes", {true, true}},
      {"open", "  |   \"AppleClamshellState\" = No", {true, false}},
      {"any other value is open", "\"AppleClamshellState\" = yes\n", {true, false}},
      {"an empty value is open", "\"AppleClamshellState\" =\n", {true, false}},
      {"surrounding space is taken off", "\"AppleClamshellState\"=   Yes   \n", {true, true}},
      {"the first line decides", "\"AppleClamshellState\" = No\n\"AppleClamshellState\" = Yes\n", {true, false}},
      {"the first line decides, closed", "\"AppleClamshellState\" = Yes\n\"AppleClamshellState\" = No\n",
       {true, true}},
      {"a longer key does not match", "\"AppleClamshellStateX\" = Yes\n", {false, false}},
      {"a key that ends the same does not match", "\"XAppleClamshellState\" = Yes\n", {false, false}},
      {"the key without quotes does not match", "AppleClamshellState = Yes\n", {false, false}},
      {"the key after the = does not match", "\"Key\" = \"AppleClamshellState\" = Yes\n", {false, false}},
      {"a line without = is skipped", "\"AppleClamshellState\" Yes\n\"AppleClamshellState\" = Yes\n", {true, true}},
      {"the value ends at the line", "\"AppleClamshellState\" = Yes and more\n", {true, false}},
      {"a report without the key: no lid", replaced(kIoregOpen, "\"AppleClamshellState\" = No", "\"Other\" = No"),
       {false, false}},
      {"nothing", "", {false, false}},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide those after it; the name tells
    // which row it was.
    EXPECT_EQ(parseLid(c.text), c.want) << c.name;
  }
}

TEST(Probes, ParseSleepDisabled) {
  struct Case {
    const char* name;
    std::string text;
    bool want;
  };
  // The value is compared as a whole field, which is why "10" is not taken for "1" while "1
  // (forced)" still counts. A name with no value has only one field and is passed over, so the
  // next line decides in that row. In the report without the line, " sleep                1"
  // remains and must not be mistaken for it.
  const Case cases[] = {
      {"a Mac's report, disabled", kPmsetDisabled, true},
      {"a Mac's report, enabled", replaced(kPmsetDisabled, "SleepDisabled\t\t1", "SleepDisabled\t\t0"), false},
      {"tabs", " SleepDisabled\t\t1", true},
      {"a space", " SleepDisabled 1\n", true},
      {"zero", " SleepDisabled 0\n", false},
      {"ten is not one", " SleepDisabled 10\n", false},
      {"more fields after the value", "SleepDisabled 1 (forced)\n", true},
      {"a carriage return after the value", " SleepDisabled\t1\r\n", true},
      {"the name alone is skipped", " SleepDisabled\n SleepDisabled 1\n", true},
      {"the first line decides", " SleepDisabled 0\n SleepDisabled 1\n", false},
      {"the name must be the first field", " sleep SleepDisabled 1\n", false},
      {"the name's case counts", " sleepdisabled 1\n", false},
      {"a longer name does not match", " SleepDisabledX 1\n", false},
      {"a report without the line", replaced(kPmsetDisabled, " SleepDisabled\t\t1\n", ""), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseSleepDisabled(c.text), c.want) << c.name;
  }
}

// pmset -g batt as a MacBook prints it, on battery and on AC.
const std::string kBattOnBattery =
    "Now drawing from 'Battery Power'\n"
    " -InternalBattery-0 (id=4325475)\t42%; discharging; 3:21 remaining present: true\n";
// 100 is the highest figure the parser accepts, so this report also checks the upper end of the
// range.
const std::string kBattOnAc =
    "Now drawing from 'AC Power'\n"
    " -InternalBattery-0 (id=4325475)\t100%; charged; 0:00 remaining present: true\n";

TEST(Probes, ParseCharge) {
  struct Case {
    const char* name;
    std::string text;
    Charge want;
  };
  // The source and the figure come from separate lines, and one can be known without the other:
  // "420%" is out of range and gives -1, but the source stays Battery. A UPS with no battery line
  // likewise keeps its source. In the carriage return row the name ends at its closing quote, so
  // the "\r" after it does no harm.
  const Case cases[] = {
      {"on battery", kBattOnBattery, {PowerSource::Battery, 42}},
      {"on AC, charged", kBattOnAc, {PowerSource::Mains, 100}},
      {"AC attached, not charging",
       "Now drawing from 'AC Power'\n -InternalBattery-0 (id=4325475)\t80%; AC attached; not charging present: true\n",
       {PowerSource::Mains, 80}},
      {"no estimate yet",
       "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4325475)\t9%; discharging; (no estimate) present: true\n",
       {PowerSource::Battery, 9}},
      {"on a UPS", "Now drawing from 'UPS Power'\n", {PowerSource::Ups, -1}},
      {"a Mac without a battery", "Now drawing from 'AC Power'\n", {PowerSource::Mains, -1}},
      {"a carriage return after each line", replaced(replaced(kBattOnBattery, "'\n", "'\r\n"), "true\n", "true\r\n"),
       {PowerSource::Battery, 42}},
      {"a figure over 100 is none", replaced(kBattOnBattery, "42%", "420%"), {PowerSource::Battery, -1}},
      {"no figure before the sign", replaced(kBattOnBattery, "42%", "%"), {PowerSource::Battery, -1}},
      {"nothing", "", {PowerSource::Mains, -1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseCharge(c.text), c.want) << c.name;
  }
}

// pmset -g therm: the three notes alone, or with a CPU power notice.
const std::string kThermNormal =
    "Note: No thermal warning level has been recorded\n"
    "Note: No performance warning level has been recorded\n"
    "Note: No CPU power status has been recorded\n";
// The two limits above the last line also have an '=' and a figure from 0 to 100. A parser that
// matched the key loosely would stop at the scheduler's 100 and miss the 40.
const std::string kThermHot =
    "Note: No thermal warning level has been recorded\n"
    "Note: No performance warning level has been recorded\n"
    "2026-12-16 10:12:01 +0000 CPU Power notify\n"
    "\tCPU_Scheduler_Limit \t= 100\n"
    "\tCPU_Available_CPUs \t= 8\n"
    "\tCPU_Speed_Limit \t= 40\n";

TEST(Probes, ParseSpeedLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> want;
  };
  // Full speed is a limit of 100, not the absence of one; std::nullopt is kept for output with no
  // usable figure. With the speed line removed, the scheduler's 100 is still there and must not
  // stand in for it. "forty" matches the key but fails as a number, so it gives no limit either.
  const Case cases[] = {
      {"held back", kThermHot, 40},
      {"full speed", replaced(kThermHot, "= 40", "= 100"), 100},
      {"the notes alone", kThermNormal, std::nullopt},
      {"the scheduler limit is another figure", replaced(kThermHot, "\tCPU_Speed_Limit \t= 40\n", ""), std::nullopt},
      {"a figure that is no number", replaced(kThermHot, "= 40", "= forty"), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares the optionals themselves, so a missing limit and a limit of 0 would count as
    // different.
    EXPECT_EQ(parseSpeedLimit(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zuvo
