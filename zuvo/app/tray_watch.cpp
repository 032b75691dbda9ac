#include "zuvo/app/tray_watch.hpp"

#include <QGuiApplication>

#include "zuvo/app/app_log.hpp"

namespace zuvo::app {

std::string_view trayKindName(TrayKind kind) {
  return kind == TrayKind::StatusNotifierItems ? "StatusNotifierItems" : "XEmbed";
}

TrayWatch::TrayWatch(QObject* parent) : QObject(parent) {
  wait_.setSingleShot(true);
  wait_.setInterval(kWait);
  connect(&wait_, &QTimer::timeout, this, [this] { emit missing(TrayAbsence::NoneYet); });
  connect(&notifierItems_, &StatusNotifierWatch::answered, this, [this](bool hostRegistered) {
    if (hostRegistered) found(TrayKind::StatusNotifierItems);
    else if (xembedSeen_) found(TrayKind::XEmbed);
  });
  connect(&xembed_, &XEmbedTrayWatch::trayAppeared, this, &TrayWatch::xembedAppeared);
}

void TrayWatch::start() {
  // Qt draws trays only through its X11 and Wayland platforms (the offscreen one has none).
  const QString platform = QGuiApplication::platformName();
  const bool showsTrays = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
  bool xembed = xembed_.onX11();
  if (showsTrays && xembed) {
    if (auto watching = xembed_.start(); !watching) {
      log(fmt::format("cannot watch for an XEmbed tray: {}", watching.error().text()));
      xembed = false;
    }
  }
  if (found_) return;
  if (!showsTrays || (!xembed && !notifierItems_.onSessionBus())) {
    emit missing(TrayAbsence::NothingToWatch);
    return;
  }
  // An XEmbed tray seen already has asked the bus.
  if (!xembedSeen_) notifierItems_.look();
  wait_.start();
  log(fmt::format("waiting up to {} s for a system tray", kWait.count()));
}

// Qt prefers a StatusNotifierItem host to an XEmbed tray: the bus is asked
// for one before the XEmbed tray counts.
void TrayWatch::xembedAppeared() {
  xembedSeen_ = true;
  if (notifierItems_.onSessionBus()) notifierItems_.look();
  else found(TrayKind::XEmbed);
}

void TrayWatch::found(TrayKind kind) {
  if (found_) return;
  found_ = true;
  wait_.stop();
  notifierItems_.stop();
  emit appeared(kind);
}

}  // namespace zuvo::app
