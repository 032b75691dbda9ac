#pragma once
// The standard user interface of the updater: what a user-started check finds
// is always shown; a scheduled one is shown unless the delegate, which
// supports gentle reminders, says to leave it for now. The delegate hears of
// every found update before it is shown or left.

#include <memory>

#include "halvo/updates/app_focus.hpp"
#include "halvo/updates/update_dialogs.hpp"
#include "halvo/updates/update_user_interface.hpp"
#include "halvo/updates/updater_delegates.hpp"

class StandardUpdateInterface : public UpdateUserInterface {
 public:
  StandardUpdateInterface(std::shared_ptr<UpdateDialogs> dialogs, std::shared_ptr<AppFocus> focus,
                          UpdateInterfaceDelegate* delegate);

  void showUpdateFound(const UpdateOffer& offer, CheckKind kind,
                       std::function<void(UpdateDialogs::Answer)> answer) override;
  void showUpToDate(const QVersionNumber& current) override;
  void showFailure(UpdateStep step, const QString& sentence) override;
  void showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> answer) override;

 private:
  std::shared_ptr<UpdateDialogs> dialogs_;
  std::shared_ptr<AppFocus> focus_;
  UpdateInterfaceDelegate* delegate_;
};
