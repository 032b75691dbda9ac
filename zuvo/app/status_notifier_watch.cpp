#include "zuvo/app/status_notifier_watch.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zuvo::app {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kHostRegistered = QStringLiteral("StatusNotifierHostRegistered");

}  // namespace

StatusNotifierWatch::StatusNotifierWatch(QObject* parent)
    : QObject(parent),
      bus_(QDBusConnection::sessionBus()),
      services_(kWatcher, bus_, QDBusServiceWatcher::WatchForRegistration) {
  if (!onSessionBus()) return;
  connect(&services_, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierWatch::look);
  // A watcher may come before the panel that hosts its items, and says when one registers.
  bus_.connect(kWatcher, kWatcherPath, kWatcher, kHostRegistered, this, SLOT(look()));
}

void StatusNotifierWatch::stop() {
  disconnect(&services_, nullptr, this, nullptr);
  if (onSessionBus()) bus_.disconnect(kWatcher, kWatcherPath, kWatcher, kHostRegistered, this, SLOT(look()));
}

void StatusNotifierWatch::look() {
  if (!onSessionBus()) return;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Only a watcher that runs counts: asking must not start one.
  get.setAutoStartService(false);
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    // Without a watcher the answer is an error, and no.
    const QDBusPendingReply<QDBusVariant> reply = *call;
    emit answered(!reply.isError() && reply.value().variant().toBool());
  });
}

}  // namespace zuvo::app
