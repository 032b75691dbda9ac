// When zuvo tells the user something outside the panel, and with which words:
// the policy follows what the panel says, moment by moment.

#include "zuvo/app/notification_policy.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace zuvo::app {

// GoogleTest finds this through the namespace of Notice when an expectation fails, so it has to
// stand outside the unnamed namespace below.
void PrintTo(const Notice& n, std::ostream* os) { *os << n.summary.toStdString() << ": " << n.body.toStdString(); }

namespace {

enum class User { Idle, TurnsOff };

// One moment: the user's click before it (if any), what the panel then says,
// whether it is shown, and what is told.
struct Step {
  // The defaults make a step such as {kOff} mean: the panel is closed, the user did nothing and no
  // notice is expected.
  PanelSays says;
  PanelShown panel = PanelShown::Closed;
  User user = User::Idle;
  std::optional<Notice> told;
};

struct Row {
  const char* name;
  // Goes to the policy's constructor, so it sets what later moments are compared with and gives no
  // notice itself, even when it carries a problem.
  PanelSays start;
  std::vector<Step> steps;
};

// The policy compares problems but merely copies descriptions into notices, so these sentences
// need not match the panel's real ones. The texts stand before the moments below because constants
// in one file are initialised in the order they are written.
const QString kOffText =
    "The Mac sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is closed.";
const QString kAwakeText = "The Mac stays awake. The display turns off as usual. On since 09:05.";
const QString kKilled = "It stopped: signal: killed.";
const QString kKeepsStopping = "The worker keeps stopping. Try reinstalling.";

// Unknown leaves the policy's last settled switch as it was, so a row can put this between on and
// off and still expect the turn-off to be told.
const PanelSays kNoStatus{Switch::Unknown, std::nullopt, "Starting the worker."};
const PanelSays kOff{Switch::Off, std::nullopt, kOffText};
const PanelSays kOn{Switch::On, std::nullopt, kAwakeText};
// Differs from kOn in the description alone: a fresh report that changes neither switch nor
// problem.
const PanelSays kOnLater{Switch::On, std::nullopt, "The Mac stays awake. The display stays on. On since 09:05."};
const PanelSays kStopping{Switch::Stopping, std::nullopt, "Turning off."};
// Switch and problem change in the same moment when this follows kOn, which would give two reasons
// for a notice; the rows expect one.
const PanelSays kOffKilled{Switch::Off, kKilled, kOffText};
const PanelSays kOnTroubled{Switch::On, "Sleep could not be enabled again.", kAwakeText};
// The battery floor ends keep-awake: the worker turns off with its problem.
const QString kAtFloor = "Turned off because the battery is at 9 %.";
const PanelSays kOffAtFloor{Switch::Off, kAtFloor, kOffText};
// Carries the problem before the switch is off. The policy must neither tell it now nor remember
// it as seen, or a problem arriving with the user's own turn-off would be lost.
const PanelSays kStoppingAtFloor{Switch::Stopping, kAtFloor, "Turning off."};

Notice turnedOff(const QString& body) { return {NotificationPolicy::kTurnedOff, body}; }
Notice problem(const QString& body) { return {NotificationPolicy::kProblem, body}; }

// Each row is a short history with the notice expected after every moment. The rows cover the
// switch, the problem, the user's click and the open or closed panel, mostly in combination, since
// the policy's order of checks decides which of them wins.
TEST(NotificationPolicyTest, TellsWhatThePanelWouldHaveShown) {
  constexpr PanelShown kOpen = PanelShown::Open, kClosed = PanelShown::Closed;
  constexpr User kIdle = User::Idle, kTurnsOff = User::TurnsOff;
  const PanelSays startFailed{Switch::Unknown, "The worker could not be started.", kNoStatus.description};
  // The switch is still unknown here, so the problem alone can cause a notice.
  const PanelSays givenUp{Switch::Unknown, kKeepsStopping, kNoStatus.description};
  const PanelSays keepsStopping{Switch::On, kKeepsStopping, kAwakeText};
  const QString troubled = *kOnTroubled.problem;
  // Two rows traced. Given up on: from on, kNoStatus keeps the settled switch on, givenUp brings a
  // new problem and is told as one, and the final off is told as a turn-off although its problem
  // is old. User turns off in closed-lid mode with a problem: the stopping moment tells nothing
  // and keeps both the user's mark and the old empty problem; once off, the mark silences the
  // turn-off, and the problem, still new, is told because the panel is closed.
  const Row rows[] = {
      {"no status yet, then off", kNoStatus, {{kOff}}},
      {"no status yet, then on, remembered", kNoStatus, {{kOn}}},
      {"no status yet and a start that failed", kNoStatus,
       {{startFailed, kClosed, kIdle, problem("The worker could not be started.")}}},
      {"the timer ran out", kOn, {{kOff, kClosed, kIdle, turnedOff(kOffText)}}},
      {"the timer ran out in closed-lid mode: told once it is off", kOn,
       {{kStopping}, {kOff, kClosed, kIdle, turnedOff(kOffText)}}},
      {"the user turned off in closed-lid mode", kOn, {{kStopping, kOpen, kTurnsOff}, {kOff}}},
      {"the timer ran out, the panel open", kOn, {{kOff, kOpen, kIdle, turnedOff(kOffText)}}},
      {"a problem ended keep-awake: one notice, with the problem", kOn,
       {{kOffKilled, kClosed, kIdle, turnedOff(kKilled)}}},
      {"a problem ended keep-awake, the panel open", kOn, {{kOffKilled, kOpen, kIdle, turnedOff(kKilled)}}},
      {"the user turned off", kOn, {{kOff, kOpen, kTurnsOff}}},
      {"the user turned off, the panel closed meanwhile", kOn, {{kOff, kClosed, kTurnsOff}}},
      {"the user turned off and the status said on once more first", kOn,
       {{kOnLater, kOpen, kTurnsOff}, {kOff}}},
      {"the user's turning off counts for one change only", kOn,
       {{kOff, kOpen, kTurnsOff}, {kOn}, {kOff, kClosed, kIdle, turnedOff(kOffText)}}},
      {"the user turned off and a problem came with it, the panel closed", kOn,
       {{kOffKilled, kClosed, kTurnsOff, problem(kKilled)}}},
      {"the user turned off and a problem came with it, the panel open", kOn, {{kOffKilled, kOpen, kTurnsOff}}},
      {"a new problem, the panel closed", kOn, {{kOnTroubled, kClosed, kIdle, problem(troubled)}}},
      {"a new problem, the panel open", kOn, {{kOnTroubled, kOpen}}},
      {"the same problem twice", kOn,
       {{kOnTroubled, kClosed, kIdle, problem(troubled)}, {{Switch::On, troubled, kOnLater.description}}}},
      {"a problem gone and back", kOnTroubled, {{kOn}, {kOnTroubled, kClosed, kIdle, problem(troubled)}}},
      {"one problem after another", kOnTroubled, {{keepsStopping, kClosed, kIdle, problem(kKeepsStopping)}}},
      {"the worker restarts and comes back as it was", kOn, {{kOn}}},
      {"the worker restarts and comes back off", kOn, {{kOff, kClosed, kIdle, turnedOff(kOffText)}}},
      {"the worker keeps stopping", kOn, {{keepsStopping, kClosed, kIdle, problem(kKeepsStopping)}}},
      {"the worker ended and its restart comes back as it was", kOn, {{kNoStatus}, {kOn}}},
      {"the worker ended and its restart comes back off: told then", kOn,
       {{kNoStatus}, {kOff, kClosed, kIdle, turnedOff(kOffText)}}},
      {"the worker ended and is given up on", kOn,
       {{kNoStatus},
        {givenUp, kClosed, kIdle, problem(kKeepsStopping)},
        {{Switch::Off, kKeepsStopping, kOffText}, kClosed, kIdle, turnedOff(kKeepsStopping)}}},
      {"the user turned off, then the worker ended", kOn, {{kOff, kOpen, kTurnsOff}, {kNoStatus}, {kOff}}},
      {"turned on", kOff, {{kOn}}},
      {"the battery floor ended keep-awake, and the worker says so again", kOn,
       {{kOffAtFloor, kClosed, kIdle, turnedOff(kAtFloor)}, {kOffAtFloor}}},
      {"the battery floor ended closed-lid mode: one notice, once it is off", kOn,
       {{kStoppingAtFloor}, {kOffAtFloor, kClosed, kIdle, turnedOff(kAtFloor)}}},
      {"the battery floor ended closed-lid mode, the panel open", kOn,
       {{kStoppingAtFloor, kOpen}, {kOffAtFloor, kOpen, kIdle, turnedOff(kAtFloor)}}},
      {"a problem while the user turns off in closed-lid mode: told once it is off", kOn,
       {{{Switch::Stopping, kKilled, "Turning off."}, kClosed, kTurnsOff},
        {kOffKilled, kClosed, kIdle, problem(kKilled)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh policy for each row, since a click or problem left over from one history would
    // change the next.
    NotificationPolicy policy(row.start);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = row.steps[i];
      // The click has to reach the policy before the moment it causes; after it, the turn-off
      // would already have been told as the machine's own.
      if (step.user == User::TurnsOff) policy.userTurnedOff();
      // Compares against an optional, so a step without a notice also fails when one is given.
      EXPECT_EQ(policy.follow(step.says, step.panel), step.told);
    }
  }
}

}  // namespace
}  // namespace zuvo::app
