/*
 * Decides when a downloaded update goes in, testing the busy flag first because reading the focus
 * may mean waiting for the UI thread.
 */
#include "halvo/updates/internal/halvo_updater_delegate.hpp"

#include <QCoreApplication>
#include <QThread>

bool HalvoUpdaterDelegate::willInstallUpdateOnQuit(const UpdateItem&, std::function<void()> installNow) {
  if (busy.get()) return false;
  if (appInUse()) return false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(installNow), Qt::QueuedConnection);
  return true;
}

void HalvoUpdaterDelegate::willShowUpdate(const UpdateItem&, Showing showing, CheckKind kind) {
  if (showing == Showing::Yes && kind != CheckKind::UserInitiated) focus_->bringForward();
}

bool HalvoUpdaterDelegate::appInUse() const {
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to the thread it is made on would deadlock, so the UI thread reads
  // directly.
  if (QThread::currentThread() == app->thread()) return focus_->inUse();
  bool inUse = false;
  QMetaObject::invokeMethod(app, [&] { inUse = focus_->inUse(); }, Qt::BlockingQueuedConnection);
  return inUse;
}
