#include "zuvo/app/desktop_notifier.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <utility>

#include "zuvo/app/app_log.hpp"

namespace zuvo::app {

namespace {

// Let the desktop choose how long the notification stays.
constexpr int kServersTimeout = -1;

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void DesktopNotifier::show(const Notice& notice) {
  if (out_) {
    waiting_ = notice;
    return;
  }
  send(notice);
}

void DesktopNotifier::send(const Notice& notice) {
  // A bus that could not be reached gives no call to wait for.
  if (!bus_.isConnected()) return unreachable(bus_.lastError());
  const QString app = QString::fromLatin1(kApp);
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  // Most servers read the body as markup, in which a plain "<" or "&" would
  // be lost; escaped, it shows as written.
  call << app << shown_ << app << notice.summary << notice.body.toHtmlEscaped() << QStringList()
       << QVariantMap{{QStringLiteral("desktop-entry"), app}} << kServersTimeout;
  out_ = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(out_, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::answered);
}

void DesktopNotifier::answered(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  out_ = nullptr;
  const QDBusPendingReply<uint> reply = *call;
  if (reply.isValid()) {
    shown_ = reply.value();
  } else {
    unreachable(reply.error());
  }
  if (waiting_) send(*std::exchange(waiting_, std::nullopt));
}

void DesktopNotifier::unreachable(const QDBusError& error) {
  if (std::exchange(toldUnreachable_, Told::Once) == Told::Not)
    log(fmt::format("no desktop notifications: {}", error.message().toStdString()));
}

}  // namespace zuvo::app
