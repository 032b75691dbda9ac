#pragma once
// PanelNotifications tells the user, through a Notifier, what the panel would
// have shown them: it follows the presenter, whose properties all hold their
// new values before any of them is announced, and hands each moment (with the
// worker's phase, which says whether the switch is still turning off) to the
// NotificationPolicy together with whether the panel is shown. The user's own
// turning off reaches the policy from the presenter too.

#include <QObject>

#include <functional>

#include "zuvo/app/notification_policy.hpp"

namespace zuvo::app {

class PanelPresenter;
class PanelWorker;

class PanelNotifications : public QObject {
  Q_OBJECT

 public:
  // The worker, the presenter over it and the notifier outlive this; `shown`
  // says whether the panel is shown now.
  PanelNotifications(const PanelWorker& worker, PanelPresenter& presenter, std::function<PanelShown()> shown, Notifier& notifier,
                     QObject* parent = nullptr);

 private:
  PanelSays says() const;
  void follow();

  const PanelWorker& worker_;
  PanelPresenter& presenter_;
  std::function<PanelShown()> shown_;
  Notifier& notifier_;
  NotificationPolicy policy_;
};

}  // namespace zuvo::app
