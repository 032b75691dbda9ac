#pragma once
// ZuvoApp is the keep-awake app: an icon in the desktop's system tray whose
// click drops down the panel. Made first thing in the program, it keeps a
// single running copy: a copy that finds another one hands over to it and
// ends before it has made anything. The copy that runs serves the zuvo
// commands on that copy's channel (CommandServer). The long-lived objects (the model with its
// worker, the updater, the login item) are made once, when the scene is
// first built, and live as long as the app. On the way out the model stops
// its worker before anything else ends.
//
// The tray icon is made only once the desktop's tray is there (TrayWatch).
// Where none has come after TrayWatch::kWait, the panel opens as an ordinary
// small window, and starting the app again brings it back; a tray that comes
// later still takes the icon, and the window closes. A start at login opens
// no window by itself: without a tray the app stays hidden, keeping the
// machine as the settings say, until the user starts it again.
//
// When the user restarts into an update they installed, the app quits as
// Quit does and then, once the event loop has returned (startSuccessor),
// steps aside as the running copy and starts the installation's program
// through `current` on its own: the new version runs, and it is the one copy.

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>

#include <memory>

class HalvoUpdater;

namespace zuvo::app {

class CommandServer;
class DesktopNotifier;
class LoginItem;
class MenuBarItem;
class PanelApp;
class PanelNotifications;
class PanelPresenter;
class PanelUpdates;
class PanelWindow;
enum class PanelStyle;
class PanelWorker;
class StatusModel;
enum class TrayKind;
enum class TrayAbsence;
class TrayWatch;

// How the app was started: by the user, by the autostart entry at login, or
// by a command (zuvo on, run, wait) that found none running. Only a start by
// the user opens a window by itself.
enum class StartKind { ByUser, AtLogin, ByCommand };

class ZuvoApp : public QObject {
  Q_OBJECT
 public:
  // The single-copy check: returns only when no other copy runs.
  explicit ZuvoApp(QApplication& application, StartKind start = StartKind::ByUser);
  ~ZuvoApp() override;

  // Makes the model (which installs and starts the worker), the updater, the
  // login item and the panel's presenter, and starts watching for the
  // desktop's tray, which brings the icon; later calls do nothing.
  void buildScene();
  // Shows the panel: under the icon, or as a window of its own while there is
  // no tray.
  void showPanel();

  // After the event loop has returned: when the user chose to restart into an
  // update, starts it as the running copy (see above); otherwise nothing.
  void startSuccessor();

  // Once the scene is built.
  StatusModel* model() const { return halvo_.get(); }
  // Once the panel is made: when a tray has come, or it is clear none will.
  PanelWindow* panel() const { return panel_.get(); }

 private:
  void makeView();
  void trayAppeared(TrayKind kind);
  void trayMissing(TrayAbsence why);
  void makePanel(PanelStyle style);
  void iconClicked();
  void restartInto(const QString& program);

  QApplication& application_;
  const StartKind start_;
  std::unique_ptr<StatusModel> halvo_;
  // After the model, which it sends the commands' requests to.
  std::unique_ptr<CommandServer> commands_;
  std::unique_ptr<HalvoUpdater> updates_;
  // What the panel asks of the updater and of the application.
  std::unique_ptr<PanelUpdates> panelUpdates_;
  std::unique_ptr<PanelApp> panelApp_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<PanelWorker> panelWorker_;
  std::unique_ptr<PanelPresenter> presenter_;
  // When the drop-down panel was last hidden; before the panel, which may say
  // so as it goes.
  QElapsedTimer panelHiddenAt_;
  std::unique_ptr<PanelWindow> panel_;
  std::unique_ptr<MenuBarItem> item_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<PanelNotifications> notifications_;
  std::unique_ptr<TrayWatch> trayWatch_;
  QString successor_;  // the program to start once the app has quit, if any
};

}  // namespace zuvo::app
