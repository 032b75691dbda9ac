/*
 * Turns the panel's changes into notices for the user. Signals from the presenter lead to
 * follow(), which takes a snapshot with says(), lets the policy judge it and shows what comes
 * back. A user's turn-off goes to the policy separately and has to arrive before the change it
 * causes.
 */
#include "zuvo/app/panel_notifications.hpp"

#include "zuvo/app/panel_presenter.hpp"

namespace zuvo::app {

// policy_ starts from says(), which reads worker_ and presenter_, so the class must declare both
// before policy_.
PanelNotifications::PanelNotifications(const PanelWorker& worker, PanelPresenter& presenter,
                                       std::function<PanelShown()> shown, Notifier& notifier, QObject* parent)
    : QObject(parent), worker_(worker), presenter_(presenter), shown_(std::move(shown)), notifier_(notifier), policy_(says()) {
  connect(&presenter_, &PanelPresenter::userTurnedOff, this, [this] { policy_.userTurnedOff(); });
  // Every line the policy reads; one change announces several of them, and
  // the policy tells a moment it has already seen nothing.
  for (auto signal : {&PanelPresenter::onChanged, &PanelPresenter::problemChanged, &PanelPresenter::hasProblemChanged,
                      &PanelPresenter::descriptionChanged})
    connect(&presenter_, signal, this, &PanelNotifications::follow);
}

PanelSays PanelNotifications::says() const {
  const std::optional<Status> status = worker_.status();
  // The worker is asked because on() alone cannot tell a missing status or a switch still stopping
  // from a settled one.
  const Switch state = !status                                    ? Switch::Unknown
                       : status->phase == Status::Phase::Stopping ? Switch::Stopping
                       : presenter_.on()                          ? Switch::On
                                                                  : Switch::Off;
  return {state,
          presenter_.hasProblem() ? std::optional<QString>(presenter_.problem()) : std::nullopt,
          presenter_.description()};
}

void PanelNotifications::follow() {
  if (auto notice = policy_.follow(says(), shown_())) notifier_.show(*notice);
}

}  // namespace zuvo::app
