#pragma once
// The update dialogs of a desktop app: plain Qt message boxes, each shown
// without blocking the event loop and deleted when closed. The answer to an
// offer or to an installed update comes when the user closes its box (a box
// still open when the app quits answers nothing).

#include "halvo/updates/update_dialogs.hpp"

class MessageBoxDialogs : public UpdateDialogs {
 public:
  void offerUpdate(const UpdateOffer& offer, std::function<void(Answer)> answer) override;
  void showUpToDate(const QVersionNumber& current) override;
  void showFailure(UpdateStep step, const QString& sentence) override;
  void showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> answer) override;
};
