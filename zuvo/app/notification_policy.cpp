#include "zuvo/app/notification_policy.hpp"

#include <utility>

namespace zuvo::app {

std::optional<Notice> NotificationPolicy::follow(PanelSays now, PanelShown panel) {
  const Switch was = std::exchange(lastSettled_, settled(now.state, lastSettled_));
  const bool turnedOff = was == Switch::On && lastSettled_ == Switch::Off;
  // The user's turning off is spent on the first moment the switch is off,
  // whether or not that moment is the change itself.
  const bool byUser =
      now.state == Switch::Off && std::exchange(user_, UserSwitch::Untouched) == UserSwitch::TurnedOff;
  // A problem that comes while the switch turns off waits for it to be off.
  const bool stopping = now.state == Switch::Stopping;
  const std::optional<QString> problemBefore = stopping ? lastProblem_ : std::exchange(lastProblem_, now.problem);
  if (turnedOff && !byUser) return Notice{QString::fromLatin1(kTurnedOff), now.problem.value_or(now.description)};
  const bool newProblem = !stopping && now.problem && now.problem != problemBefore;
  if (newProblem && panel == PanelShown::Closed) return Notice{QString::fromLatin1(kProblem), *now.problem};
  return std::nullopt;
}

}  // namespace zuvo::app
