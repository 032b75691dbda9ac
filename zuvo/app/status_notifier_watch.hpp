#pragma once
// StatusNotifierWatch looks for a tray that shows StatusNotifierItems on the
// session bus: the watcher service `org.kde.StatusNotifierWatcher`, with a
// host registered with it. These are the two things Qt looks for, once per
// process, when the first tray icon is made; an icon made before both are
// there never uses such a tray. The watch looks again by itself whenever the
// service arrives (a QDBusServiceWatcher) and whenever the watcher announces
// a new host, and when asked to; each look ends in `answered`.
//
// Without a session bus it looks at nothing.

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>

namespace zuvo::app {

class StatusNotifierWatch : public QObject {
  Q_OBJECT
 public:
  explicit StatusNotifierWatch(QObject* parent = nullptr);

  // Whether the app is on a session bus to watch.
  bool onSessionBus() const { return bus_.isConnected(); }
  // Stops looking by itself.
  void stop();

 signals:
  // Whether a host was registered with a watcher, at one look.
  void answered(bool hostRegistered);

 public slots:
  // Asks the watcher, if there is one, whether a host is registered.
  void look();

 private:
  QDBusConnection bus_;
  QDBusServiceWatcher services_;
};

}  // namespace zuvo::app
