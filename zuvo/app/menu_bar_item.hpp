#pragma once
// MenuBarItem is the app's icon in the desktop's system tray: a cup and
// saucer, "cup.and.saucer" in outline, and "cup.and.saucer.fill" while the
// worker's status says on or has a hold. A click on it asks for the panel; panelPlacement says
// where the panel goes: under the icon, fully on the screen.
//
// The symbol follows the status from the start, but the tray icon itself is
// made only by show(), once the desktop's tray is there: Qt decides when it
// makes the first one which kind of tray it uses, for the rest of the process.
//
// Each icon it shows is also written as one line, "zuvo: icon " and the
// symbol's name, on standard output, so that a script can follow it.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace zuvo::app {

class StatusModel;

// Where a panel of `panel` size goes on `screen`: centred under the icon (over
// it when the icon is in the lower half of the screen); at the pointer when
// the tray does not say where its icon is; at the top right when neither is
// known; and in every case moved so that all of it is on the screen.
QPoint panelPlacement(std::optional<QRect> icon, std::optional<QPoint> pointer, QSize panel, QRect screen);

class MenuBarItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString symbolName READ symbolName NOTIFY symbolNameChanged)

 public:
  static constexpr const char* kOff = "cup.and.saucer";
  static constexpr const char* kOn = "cup.and.saucer.fill";

  explicit MenuBarItem(QObject* parent = nullptr);

  // Whether the desktop has a system tray to show the icon in.
  static bool trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

  // Makes the tray icon and shows it; the desktop's tray must be there.
  void show();
  bool inTray() const { return icon_ != nullptr; }
  // Whether the machine is kept awake; false while there is no status.
  void setOn(bool on);
  // Follows the model's status from now on: filled only while a status says
  // on or has a hold.
  void follow(const StatusModel& model);
  QString symbolName() const { return QString::fromLatin1(on_ ? kOn : kOff); }
  // The top left corner for a panel of `size`, for the click just made.
  QPoint panelPlacement(QSize size) const;

 signals:
  void symbolNameChanged();
  // The icon was clicked.
  void clicked();

 private:
  void showSymbol();

  std::unique_ptr<QSystemTrayIcon> icon_;
  bool on_ = false;
};

}  // namespace zuvo::app
