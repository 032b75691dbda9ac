#pragma once
// HalvoUpdater: how an app built on halvo keeps itself up to date. It makes
// the updater through the standard controller, publishes whether a check can
// start and whether updates come automatically (for views, QML included),
// schedules the checks, and decides with the app whether a downloaded update
// is installed at once or when the app quits.
//
// A test copy (see isTestCopy) makes the updater but never starts it, and
// never schedules or starts a check by itself. Everything but isBusy belongs
// to the UI thread.

#include <QObject>
#include <QString>

#include <memory>

#include "halvo/updates/update_config.hpp"
#include "halvo/updates/updater.hpp"

class HalvoUpdaterDelegate;
class UpdateController;

class HalvoUpdater : public QObject {
  Q_OBJECT
  // Whether a user-initiated check can start now: false until the updater
  // first says, then always the updater's own value.
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
  // Whether updates are checked for and downloaded automatically.
  Q_PROPERTY(bool automaticallyUpdates READ automaticallyUpdates WRITE setAutomaticallyUpdates NOTIFY automaticallyUpdatesChanged)

 public:
  // `busy`: whether the app starts busy (see isBusy); `checkEvery`: seconds
  // between scheduled checks.
  HalvoUpdater(bool busy, double checkEvery, UpdateConfig config, QObject* parent = nullptr);
  ~HalvoUpdater() override;

  Updater& updater() const;

  bool canCheckForUpdates() const { return canCheck_; }
  bool automaticallyUpdates() const { return automatic_; }
  // Only a change does anything: the updater's automatic checks and downloads
  // follow it, and turning it on with nothing under way starts a background check.
  void setAutomaticallyUpdates(bool on);

  // While the app is busy a downloaded update is never installed at once.
  // Any thread may read and set it.
  bool isBusy() const;
  void setBusy(bool busy);

  // Brings the app to the front, then asks the updater for a user-initiated check.
  Q_INVOKABLE void checkForUpdates();
  // Sends "Authorization: Bearer <token>" with every request of the updater;
  // an empty token sends none.
  Q_INVOKABLE void signIn(const QString& token);

  // Whether this process is a test copy, read from the environment each time:
  // HALVO_PROFILE set to a non-empty value, or else HALVO_TEST set to one.
  static bool isTestCopy();

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool can);
  // The user chose to restart into an update they installed (see
  // Updater::restartRequested): the app quits and starts `program`. Only the
  // app can do that (it ends its own way, and it knows how it keeps a single
  // running copy), so an app that offers updates connects to this.
  void restartRequested(const QString& program);
  void automaticallyUpdatesChanged(bool on);

 private:
  void setCanCheckForUpdates(bool can);

  std::shared_ptr<AppFocus> focus_;
  // Declared before the controller, so it outlives the updater that calls it.
  std::unique_ptr<HalvoUpdaterDelegate> delegate_;
  std::unique_ptr<UpdateController> controller_;
  bool canCheck_ = false;
  bool automatic_ = false;
};
