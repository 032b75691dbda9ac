// The worker's sentences, table by table: the Mac's as they have always read,
// Linux's in the words of "this computer", and no sentence of Linux's naming a
// Mac.

#include "zuvo/worker/texts.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// One row per field. Rows are matched to workerTextFields() by position, so a field added to or
// moved in that list needs its row added or moved to the same place here.
struct Expected {
  std::string_view field, mac, linux;
};

// Every field, in the table's order; "" where the machine has no such case.
constexpr Expected kExpected[] = {
    {"noLid", "This Mac has no lid, so it can be kept awake only while it is open.",
     "This computer has no lid, so it can be kept awake only while it is open."},
    {"stillTurningOff", "It is still turning off. Try again in a moment.",
     "It is still turning off. Try again in a moment."},
    {"stillChangingOver", "It is still changing over. Try again in a moment.",
     "It is still changing over. Try again in a moment."},
    {"noSuchMode", "There is no mode called {}.", "There is no mode called {}."},
    {"timerTooLong", "The timer can be up to {} hours.", "The timer can be up to {} hours."},
    {"noSuchFloor", "The floor can be Never, 5, 10, 20 or 50 %.", "The floor can be Never, 5, 10, 20 or 50 %."},
    {"holdIdLength", "A hold's id is 1 to {} bytes long.", "A hold's id is 1 to {} bytes long."},
    {"noSuchHoldKind", "There is no kind of hold called {}.", "There is no kind of hold called {}."},
    {"settingsNotSaved", "The settings could not be saved: {}.", "The settings could not be saved: {}."},
    {"flagFileNotMade", "The flag file could not be made: {}.", "The flag file could not be made: {}."},
    {"couldNotKeepAwake", "The Mac could not be kept awake: {}.", "The computer could not be kept awake: {}."},
    {"workerNotFound", "The worker could not find itself: {}.", "The worker could not find itself: {}."},
    {"helperNotStarted", "The helper could not be started: {}.", "The helper could not be started: {}."},
    {"sleepNotEnabledAgain", "Sleep could not be enabled again. {}", "Sleep could not be enabled again. {}"},
    {"sleepNotDisabled", "Sleep could not be disabled. {}", "Sleep could not be disabled. {}"},
    {"helperSaid", "It stopped. {}", "It stopped. {}"},
    {"helperExited", "It stopped: {}.", "It stopped: {}."},
    {"helperStopped", "It stopped by itself.", "It stopped by itself."},
    {"sleepNotOrdered", "The Mac could not be put to sleep. {}", "The computer could not be put to sleep. {}"},
    {"passwordNotGiven", "The administrator's password was not given.",
     "The password was not given, so the computer is not kept awake with the lid closed."},
    {"ruleNotWritten", "The rule for sudo could not be written. {}", ""},
    {"lidRefused", "", "This computer does not allow keeping it awake with the lid closed."},
    {"noPolkit", "",
     "This computer does not allow keeping it awake with the lid closed: polkit, which decides this, is not "
     "running."},
    {"belowFloor", "The battery is at {} %. zuvo keeps this Mac awake on battery only above {} %.",
     "The battery is at {} %. zuvo keeps this computer awake on battery only above {} %."},
    {"offAtFloor", "Turned off because the battery is at {} %.", "Turned off because the battery is at {} %."},
    {"offWhenHot", "Turned off because the Mac was getting hot with its lid closed.",
     "Turned off because the computer was getting hot with its lid closed."},
    {"lockLost", "",
     "The computer may sleep: logind let go of the lock that keeps it awake. It is taken again once logind is "
     "back."},
};

// Counts only the bare pair "{}"; a blank with a format spec, such as "{:d}", would not be
// counted. An empty form gives 0. In belowFloor the first pair is found at index 18, the search
// resumes at 20 and finds the second, so the result is 2.
std::size_t blanks(std::string_view form) {
  std::size_t n = 0;
  // Resuming two characters on steps over the pair just counted; resuming at the same index would
  // find it again forever.
  for (auto at = form.find("{}"); at != std::string_view::npos; at = form.find("{}", at + 2)) n++;
  return n;
}

TEST(TextsTest, EveryFieldOfBothTablesReadsAsExpected) {
  auto fields = workerTextFields();
  // This has to be an ASSERT, which leaves the test on failure: the loop runs to fields.size() and
  // indexes kExpected with the same i, so a longer field list would read past the array's end.
  ASSERT_EQ(fields.size(), std::size(kExpected));
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < fields.size(); i++) {
    const auto& [name, field] = fields[i];
    SCOPED_TRACE(name);
    // insert reports false in second when the name is already in the set, which catches a name
    // repeated in both lists, where the comparison by position would still pass.
    EXPECT_TRUE(names.insert(name).second) << "listed twice";
    EXPECT_EQ(name, kExpected[i].field);
    EXPECT_EQ(workerTexts(Machine::Mac).*field, kExpected[i].mac);
    EXPECT_EQ(workerTexts(Machine::Linux).*field, kExpected[i].linux);
  }
}

TEST(TextsTest, NoLinuxSentenceNamesAMac) {
  for (const auto& [name, field] : workerTextFields()) {
    std::string_view text = workerTexts(Machine::Linux).*field;
    // The search is case-sensitive, so "machine" passes while "Machine" would fail. Empty texts
    // pass as well.
    EXPECT_EQ(text.find("Mac"), std::string_view::npos) << name << ": " << text;
  }
}

TEST(TextsTest, FormsTakeTheSameBlanksOnBothMachinesAndEndAsSentences) {
  for (const auto& [name, field] : workerTextFields()) {
    SCOPED_TRACE(name);
    for (Machine machine : {Machine::Mac, Machine::Linux}) {
      std::string_view form = workerTexts(machine).*field;
      // An empty text marks a case the machine does not have, and it would fail the check for a
      // closing period.
      if (form.empty()) continue;
      // Two is the number of arguments given to fillIn below. fmt ignores surplus arguments but
      // throws when a blank has none, so a form with three blanks would end the test with an
      // exception.
      EXPECT_LE(blanks(form), 2u);
      // The samples end in a period because some forms end in their blank: "It stopped. {}"
      // becomes "It stopped. a cause." and passes only through the argument's own period. A form
      // that closes with "{}." passes either way, with a doubled period.
      std::string filled = fillIn(form, "a cause.", "another.");
      EXPECT_EQ(filled.find("{}"), std::string::npos);
      EXPECT_TRUE(filled.ends_with(".")) << filled;
    }
    std::string_view mac = workerTexts(Machine::Mac).*field, linux = workerTexts(Machine::Linux).*field;
    // ruleNotWritten has one blank on the Mac and is empty on Linux, so comparing without this
    // condition would fail on 1 against 0.
    if (!mac.empty() && !linux.empty()) {
      EXPECT_EQ(blanks(mac), blanks(linux));
    }
  }
}

TEST(TextsTest, ASentenceOfACauseKeepsTheCause) {
  halvo::Error cause("org.freedesktop.login1.Manager.Inhibit: Access denied");
  halvo::Error e = sentenceOf(workerTexts(Machine::Linux).couldNotKeepAwake, cause);
  // The form supplies the closing period, so the cause's text carries none.
  EXPECT_EQ(e.text(), "The computer could not be kept awake: org.freedesktop.login1.Manager.Inhibit: Access denied.");
  // The text alone could match with the cause lost; this checks that the wrapped failure can still
  // be recognised through the sentence.
  EXPECT_TRUE(e.is(cause));
}

}  // namespace
}  // namespace zuvo
