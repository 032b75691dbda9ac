#pragma once
// NotificationPolicy decides when zuvo tells the user something the panel
// would have told them had it been open, and with which words: the panel's
// own. It follows what the panel says, one moment after another, and answers
// each with one notice or nothing:
//   - zuvo turned itself off (the switch went from on to off, and not because
//     the user turned it off): "zuvo turned off", with the panel's problem, or
//     its description when it shows none; open panel or not, since a window
//     can be open behind others. A switch still turning off is told once it
//     is off, so that the description says how the machine is now; and while
//     no worker reports (a worker that ended and is being restarted), the
//     switch is told once the next worker says where it is;
//   - a problem the panel did not show a moment ago, while the panel is
//     closed: "zuvo has a problem", with that problem. One that comes while
//     the switch is turning off (the battery floor ending closed-lid mode) is
//     told once it is off, with the switch, so that one turn-off is one notice.
// A moment that is both gives one notice, the first. The user's own turning
// off is never told; it counts for the next change to off only.
// Pure: no Qt objects, no clock, no bus.

#include <QString>

#include <optional>
#include <utility>

#include "zuvo/app/notifier.hpp"

namespace zuvo::app {

// Where the switch is: on, turning off (the worker's phase "stopping"), off,
// or not known while there is no status (none yet, or a worker that ended).
enum class Switch { Off, Stopping, On, Unknown };

// What the panel says at one moment: its switch, its problem line (none when
// it shows none) and its description line.
struct PanelSays {
  Switch state = Switch::Off;
  std::optional<QString> problem;
  QString description;
};

enum class PanelShown { Closed, Open };

class NotificationPolicy {
 public:
  static constexpr const char* kTurnedOff = "zuvo turned off";
  static constexpr const char* kProblem = "zuvo has a problem";

  // Starts from what the panel says now, which is never told.
  explicit NotificationPolicy(PanelSays now)
      : lastSettled_(settled(now.state, Switch::Off)), lastProblem_(std::move(now.problem)) {}

  // The user turned the switch off: the next change to off is theirs.
  void userTurnedOff() { user_ = UserSwitch::TurnedOff; }
  // What to tell about the panel saying `now` after what it said last.
  std::optional<Notice> follow(PanelSays now, PanelShown panel);

 private:
  enum class UserSwitch { Untouched, TurnedOff };

  // A switch turning off counts as on until it is off; one not known counts
  // as it was `before`.
  static Switch settled(Switch state, Switch before) {
    if (state == Switch::Stopping) return Switch::On;
    if (state == Switch::Unknown) return before;
    return state;
  }

  Switch lastSettled_;
  // The problem at the last moment the switch was not turning off.
  std::optional<QString> lastProblem_;
  UserSwitch user_ = UserSwitch::Untouched;
};

}  // namespace zuvo::app
