#pragma once
// ZuvoApp is the keep-awake app: an icon in the desktop's system tray whose
// click drops down the panel. Made first thing in the program, it keeps a
// single running copy: a copy that finds another one hands over to it and
// ends before it has made anything. The long-lived objects (the model with its
// worker, the updater, the login item) are made once, when the scene is
// first built, and live as long as the app. On the way out the model stops
// its worker before anything else ends.
//
// Where the desktop has no system tray, the panel opens as an ordinary small
// window, and starting the app again brings it back.

#include <QApplication>
#include <QObject>

#include <memory>

class HalvoUpdater;

namespace zuvo::app {

class DesktopNotifier;
class LoginItem;
class MenuBarItem;
class PanelNotifications;
class PanelPresenter;
class PanelWindow;
class PanelWorker;
class StatusModel;

class ZuvoApp : public QObject {
  Q_OBJECT
 public:
  // The single-copy check: returns only when no other copy runs.
  explicit ZuvoApp(QApplication& application);
  ~ZuvoApp() override;

  // Makes the model (which installs and starts the worker), the updater, the
  // login item, the panel and the icon; later calls do nothing.
  void buildScene();
  // Shows the panel: under the icon, or as a window of its own without a tray.
  void showPanel();

  // Once the scene is built.
  StatusModel* model() const { return halvo_.get(); }
  PanelWindow* panel() const { return panel_.get(); }

 private:
  void makeView();
  void iconFollowsStatus();

  QApplication& application_;
  std::unique_ptr<StatusModel> halvo_;
  std::unique_ptr<HalvoUpdater> updates_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<PanelWorker> panelWorker_;
  std::unique_ptr<PanelPresenter> presenter_;
  std::unique_ptr<PanelWindow> panel_;
  std::unique_ptr<MenuBarItem> item_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<PanelNotifications> notifications_;
};

}  // namespace zuvo::app
