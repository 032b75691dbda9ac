#pragma once
// TrayWatch tells the app when it may make its tray icon, and when to do
// without one. Qt decides once per process, when the first tray icon is made,
// whether the desktop's tray takes StatusNotifierItems, and keeps that answer;
// an icon made before the desktop's panel is up (as at login) would never
// appear. So the app makes none until a tray is there: the watch says
// `appeared` once, with the tray's kind, as soon as a StatusNotifierItem host
// is on the session bus or an XEmbed tray owns its X selection. Where a
// desktop's tray is both, as Xfce's and KDE's are, it says StatusNotifierItems,
// as Qt would choose: an XEmbed tray counts once the session bus has been
// asked for a host and has none. If neither has come kWait after start(), it says `missing`
// once and goes on watching, so that a tray that comes later still is
// reported too. With nothing to watch (neither a session bus nor an X
// display, or the platform shows no tray at all) it says `missing` at once.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <string_view>

#include "zuvo/app/status_notifier_watch.hpp"
#include "zuvo/app/xembed_tray_watch.hpp"

namespace zuvo::app {

enum class TrayKind { StatusNotifierItems, XEmbed };
enum class TrayAbsence { NothingToWatch, NoneYet };

// "StatusNotifierItems" or "XEmbed", for the log.
std::string_view trayKindName(TrayKind kind);

class TrayWatch : public QObject {
  Q_OBJECT
 public:
  // How long the app waits for a tray before it shows its panel without one.
  static constexpr std::chrono::seconds kWait{10};

  explicit TrayWatch(QObject* parent = nullptr);

  // Takes the first looks and starts the wait; the signals may come from here.
  void start();

 signals:
  void appeared(zuvo::app::TrayKind kind);
  void missing(zuvo::app::TrayAbsence why);

 private:
  void xembedAppeared();
  void found(TrayKind kind);

  StatusNotifierWatch notifierItems_;
  XEmbedTrayWatch xembed_;
  QTimer wait_;
  bool xembedSeen_ = false;
  bool found_ = false;
};

}  // namespace zuvo::app
