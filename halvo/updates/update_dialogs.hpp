#pragma once
// The dialogs of the standard update interface: the app's are plain Qt
// message boxes (MessageBoxDialogs); headless tests answer them.

#include <QString>
#include <QVersionNumber>

#include <functional>

#include "halvo/updates/update_item.hpp"

// A newer version as the user is told of it.
struct UpdateOffer {
  UpdateItem item;
  QVersionNumber current;  // the version running now
  QString blocked;         // empty, or why this copy cannot install it and how to update instead
};

// Which part of an update failed.
enum class UpdateStep { Check, Install };

// What the user chose once an update they asked for is installed.
enum class AfterInstall { RestartNow, Later };

class UpdateDialogs {
 public:
  enum class Answer { Install, Later };
  virtual ~UpdateDialogs() = default;

  // "A new version is available", with Install and Later (only a way to
  // close it when the offer is blocked). `answer` is called exactly once, on
  // the UI thread, now or once the user has answered.
  virtual void offerUpdate(const UpdateOffer& offer, std::function<void(Answer)> answer) = 0;
  // "You are up to date".
  virtual void showUpToDate(const QVersionNumber& current) = 0;
  // "The update could not be checked" or "The update could not be
  // installed", with the sentence that says why.
  virtual void showFailure(UpdateStep step, const QString& sentence) = 0;
  // "The update is installed", with Restart Now (the app restarts into the
  // new version) and Later (it is used from the app's next start). `answer`
  // is called exactly once, on the UI thread, once the user has answered.
  virtual void showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> answer) = 0;
};
