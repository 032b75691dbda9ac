#pragma once
// The callbacks an app answers for the updater and for its standard user
// interface. Both are called on the UI thread; one object may be both.

#include <functional>

#include "halvo/updates/update_item.hpp"
#include "halvo/updates/update_user_interface.hpp"

class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // A downloaded, verified update is about to wait for the app to quit to be
  // installed; `installNow` installs it at once instead. True: the delegate
  // has taken `installNow` and runs it, on the UI thread; false: the update
  // is installed when the app quits.
  virtual bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) = 0;
};

// Whether the app was in immediate focus when a scheduled update was found.
enum class Focus { Immediate, Elsewhere };
// Whether the user interface shows a found update.
enum class Showing { Yes, No };

class UpdateInterfaceDelegate {
 public:
  virtual ~UpdateInterfaceDelegate() = default;
  // True when shouldShowScheduledUpdate decides whether a scheduled update is
  // shown; otherwise every one is.
  virtual bool supportsGentleScheduledUpdateReminders() const = 0;
  virtual bool shouldShowScheduledUpdate(const UpdateItem& item, Focus focus) = 0;
  // Called before a found update is shown, or instead of it when it is not.
  virtual void willShowUpdate(const UpdateItem& item, Showing showing, CheckKind kind) = 0;
};
