#pragma once
// PanelWindow shows the panel in a small frameless window of its own, as wide
// as the panel and as tall as its content, where the caller places it (under
// the tray icon). It hides on Escape and when it loses the focus, as a menu
// does when the user clicks elsewhere.
//
// The panel reads the presenter, the login item, an updater (anything with
// canCheckForUpdates and checkForUpdates()) and an application (anything with
// quit()); all of them outlive the window.

#include <QPoint>
#include <QQuickView>

namespace zuvo::app {

class LoginItem;
class PanelPresenter;

struct PanelSources {
  PanelPresenter* presenter = nullptr;
  LoginItem* loginItem = nullptr;
  QObject* updates = nullptr;
  QObject* app = nullptr;
};

class PanelWindow : public QQuickView {
  Q_OBJECT

 public:
  // The panel's file in the app's resources.
  static const QUrl kPanel;

  explicit PanelWindow(PanelSources sources, QWindow* parent = nullptr);

  // Shows the window with its top-left corner at topLeft, in front and focused.
  void showAt(QPoint topLeft);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void activeChanged();
};

}  // namespace zuvo::app
