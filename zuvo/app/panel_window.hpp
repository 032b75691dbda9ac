#pragma once
// PanelWindow shows the panel in a window as wide as the panel and as tall as
// its content. Dropped down from the tray icon it is small and frameless,
// placed by the caller under the icon, and hides on Escape and when it loses
// the focus, as a menu does when the user clicks elsewhere. Where there is no
// tray it is an ordinary window that stays until the user closes it.
//
// The panel reads the presenter, the login item, an updater and the
// application, each by its type (the QML module zuvo.app); all of them outlive
// the window.

#include <QPoint>
#include <QQuickView>

namespace zuvo::app {

class LoginItem;
class PanelApp;
class PanelPresenter;
class PanelUpdates;

enum class PanelStyle { DropDown, Window };

struct PanelSources {
  PanelPresenter* presenter = nullptr;
  LoginItem* loginItem = nullptr;
  PanelUpdates* updates = nullptr;
  PanelApp* app = nullptr;
};

class PanelWindow : public QQuickView {
  Q_OBJECT

 public:
  // The panel's file in the app's resources.
  static const QUrl kPanel;

  explicit PanelWindow(PanelSources sources, PanelStyle style = PanelStyle::DropDown, QWindow* parent = nullptr);

  // Shows the window with its top-left corner at topLeft, in front and focused.
  void showAt(QPoint topLeft);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void activeChanged();

  PanelStyle style_;
};

}  // namespace zuvo::app
