#pragma once
// HalvoUpdaterDelegate: what HalvoUpdater answers the updater and its user
// interface. A downloaded update is installed at once only while the app is
// neither busy nor the application in use; otherwise it waits for the quit.
//
// `busy` may be written and read on any thread. Whether the app is in use is
// always read on the UI thread, and the install routine it takes on is run
// there too, later, after the callback has answered.

#include <memory>

#include "halvo/updates/app_focus.hpp"
#include "halvo/updates/locked.hpp"
#include "halvo/updates/updater_delegates.hpp"

class HalvoUpdaterDelegate : public UpdaterDelegate, public UpdateInterfaceDelegate {
 public:
  explicit HalvoUpdaterDelegate(std::shared_ptr<AppFocus> focus) : focus_(std::move(focus)) {}

  Locked<bool> busy{false};

  bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
  bool supportsGentleScheduledUpdateReminders() const override { return true; }
  bool shouldShowScheduledUpdate(const UpdateItem&, Focus) override { return true; }
  // A scheduled update about to be shown brings the app to the front.
  void willShowUpdate(const UpdateItem& item, Showing showing, CheckKind kind) override;

 private:
  bool appInUse() const;

  std::shared_ptr<AppFocus> focus_;
};
