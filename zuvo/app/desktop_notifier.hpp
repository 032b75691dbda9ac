#pragma once
// DesktopNotifier shows notices as the desktop's notifications: it calls
// org.freedesktop.Notifications.Notify on the bus it is given (the session
// bus, in the app) and never waits for the answer. Each notification replaces
// zuvo's one before it, so the desktop shows at most one of zuvo's: a notice
// given while the call for the one before is still out waits for its answer
// (a newer notice takes the waiting one's place).
//
// Without the service, or without a bus, nothing is shown and the app's log
// says so once; every later notice tries again, since a desktop may start
// its notification service late.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <optional>

#include "zuvo/app/notifier.hpp"

class QDBusError;
class QDBusPendingCallWatcher;

namespace zuvo::app {

class DesktopNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  // The name, icon and desktop entry the notifications carry.
  static constexpr const char* kApp = "zuvo";

  explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

  void show(const Notice& notice) override;

 private:
  enum class Told { Not, Once };

  void send(const Notice& notice);
  void answered(QDBusPendingCallWatcher* call);
  // Logs the first failure to reach the service; the others are the same.
  void unreachable(const QDBusError& error);

  QDBusConnection bus_;
  // The id of zuvo's last notification; 0, "none", asks for a new one.
  uint shown_ = 0;
  QPointer<QDBusPendingCallWatcher> out_;
  std::optional<Notice> waiting_;
  Told toldUnreachable_ = Told::Not;
};

}  // namespace zuvo::app
