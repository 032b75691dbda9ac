#pragma once
// XEmbedTrayWatch says when the X screen the app runs on has a system tray of
// the XEmbed kind: a client that owns the `_NET_SYSTEM_TRAY_S<screen>`
// selection. It asks the X server, through XFixes, to report every new owner
// of that selection on the app's own connection, so a tray that comes at any
// time is seen at once, without looking again and again; a first look covers
// a tray that is there already. It says `trayAppeared` once, and then stops
// watching.
//
// Without an X display (Wayland, the offscreen platform) it watches nothing.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

#include "halvo/base/failures.hpp"

namespace zuvo::app {

class XEmbedTrayWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit XEmbedTrayWatch(QObject* parent = nullptr);
  ~XEmbedTrayWatch() override;

  // Whether the app is on an X display to watch.
  bool onX11() const { return connection_ != nullptr; }
  // Starts watching and takes the first look; `trayAppeared` comes from here
  // when a tray is there already. A failure names the X request that failed;
  // nothing is watched then.
  halvo::Result<void> start();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void trayAppeared();

 private:
  halvo::Result<void> findSelection();
  halvo::Result<void> listenForOwners();
  halvo::Result<bool> hasOwner() const;
  void found();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t selection_ = XCB_NONE;
  // The event code of XFixes' selection notify on this connection.
  std::uint8_t ownerEvent_ = 0;
  bool filtering_ = false;
};

}  // namespace zuvo::app
