#include "halvo/updates/halvo_updater.hpp"

#include <QtGlobal>

#include "halvo/updates/internal/halvo_updater_delegate.hpp"
#include "halvo/updates/update_controller.hpp"

HalvoUpdater::HalvoUpdater(bool busy, double checkEvery, UpdateConfig config, QObject* parent)
    : QObject(parent), focus_(config.focus) {
  canCheck_ = false;
  delegate_ = std::make_unique<HalvoUpdaterDelegate>(focus_);
  delegate_->busy.set(busy);
  const bool testCopy = isTestCopy();
  controller_ = std::make_unique<UpdateController>(testCopy ? UpdaterStart::NotYet : UpdaterStart::AtOnce,
                                                   std::move(config), delegate_.get(), delegate_.get());
  Updater& u = updater();
  automatic_ = u.automaticallyChecksForUpdates();
  setCanCheckForUpdates(u.canCheckForUpdates());
  connect(&u, &Updater::canCheckForUpdatesChanged, this, &HalvoUpdater::setCanCheckForUpdates);
  connect(&u, &Updater::restartRequested, this, &HalvoUpdater::restartRequested);
  if (testCopy) return;
  u.setUpdateCheckInterval(checkEvery);
  if (automatic_ && !u.sessionInProgress()) u.checkForUpdatesInBackground();
}

HalvoUpdater::~HalvoUpdater() = default;

Updater& HalvoUpdater::updater() const { return controller_->updater(); }

void HalvoUpdater::setCanCheckForUpdates(bool can) {
  if (can == canCheck_) return;
  canCheck_ = can;
  Q_EMIT canCheckForUpdatesChanged(can);
}

void HalvoUpdater::setAutomaticallyUpdates(bool on) {
  if (on == automatic_) return;
  // Stored before the signal goes out, so a slot that reads the property sees the new value.
  automatic_ = on;
  Updater& u = updater();
  u.setAutomaticallyChecksForUpdates(on);
  u.setAutomaticallyDownloadsUpdates(on);
  if (on && !u.sessionInProgress()) u.checkForUpdatesInBackground();
  Q_EMIT automaticallyUpdatesChanged(on);
}

bool HalvoUpdater::isBusy() const { return delegate_->busy.get(); }

void HalvoUpdater::setBusy(bool busy) { delegate_->busy.set(busy); }

void HalvoUpdater::checkForUpdates() {
  focus_->bringForward();
  updater().checkForUpdates();
}

void HalvoUpdater::signIn(const QString& token) {
  if (token.isEmpty()) {
    updater().setHttpHeaders({});
  } else {
    updater().setHttpHeaders({{"Authorization", "Bearer " + token.toUtf8()}});
  }
}

bool HalvoUpdater::isTestCopy() {
  return !qgetenv("HALVO_PROFILE").isEmpty() || !qgetenv("HALVO_TEST").isEmpty();
}
