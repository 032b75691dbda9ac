#pragma once
// What the updater shows the user, and when: the updater tells it what a
// check found; the standard one (StandardUpdateInterface) asks its delegate
// and opens the dialogs.

#include <QString>
#include <QVersionNumber>

#include <functional>

#include "halvo/updates/update_dialogs.hpp"
#include "halvo/updates/update_item.hpp"

// Who started a check.
enum class CheckKind { Scheduled, UserInitiated };

class UpdateUserInterface {
 public:
  virtual ~UpdateUserInterface() = default;

  // A newer version was found; `answer` is called exactly once, on the UI
  // thread, with Later when nothing was shown.
  virtual void showUpdateFound(const UpdateOffer& offer, CheckKind kind,
                               std::function<void(UpdateDialogs::Answer)> answer) = 0;
  virtual void showUpToDate(const QVersionNumber& current) = 0;
  virtual void showFailure(UpdateStep step, const QString& sentence) = 0;
  // An update the user asked for is installed; `answer` says whether they
  // restart into it now.
  virtual void showInstalled(const UpdateItem& item, std::function<void(AfterInstall)> answer) = 0;
};
