#include "zuvo/app/notification_policy.hpp"

#include <utility>

namespace zuvo::app {

std::optional<Notice> NotificationPolicy::follow(PanelSays now, PanelShown panel) {
  const PanelSays before = std::exchange(last_, std::move(now));
  const PanelSays& after = last_;
  const Switch was = std::exchange(lastSettled_, settled(after.state, lastSettled_));
  const bool turnedOff = was == Switch::On && lastSettled_ == Switch::Off;
  // The user's turning off is spent on the first moment the switch is off,
  // whether or not that moment is the change itself.
  const bool byUser =
      after.state == Switch::Off && std::exchange(user_, UserSwitch::Untouched) == UserSwitch::TurnedOff;
  if (turnedOff && !byUser)
    return Notice{QString::fromLatin1(kTurnedOff), after.problem.value_or(after.description)};
  const bool newProblem = after.problem && after.problem != before.problem;
  if (newProblem && panel == PanelShown::Closed) return Notice{QString::fromLatin1(kProblem), *after.problem};
  return std::nullopt;
}

}  // namespace zuvo::app
