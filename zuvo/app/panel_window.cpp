#include "zuvo/app/panel_window.hpp"

#include <QKeyEvent>
#include <QQmlEngine>

#include "zuvo/app/login_item.hpp"
#include "zuvo/app/panel_app.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/panel_updates.hpp"

// The registration of the module zuvo.app's types, made by Qt's build: taking
// its address keeps it in a program that links the library.
void qml_register_types_zuvo_app();

namespace zuvo::app {

const QUrl PanelWindow::kPanel(QStringLiteral("qrc:/zuvo/app/qml/Panel.qml"));

PanelWindow::PanelWindow(PanelSources sources, PanelStyle style, QWindow* parent)
    : QQuickView(parent), style_(style) {
  if (style_ == PanelStyle::DropDown) setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  else setTitle(QStringLiteral("zuvo"));
  setResizeMode(QQuickView::SizeViewToRootObject);
  [[maybe_unused]] volatile auto registration = &qml_register_types_zuvo_app;
  // Where the module's qmldir is, for the panel's import of zuvo.app.
  engine()->addImportPath(QStringLiteral("qrc:/"));
  setInitialProperties({
      {QStringLiteral("presenter"), QVariant::fromValue<QObject*>(sources.presenter)},
      {QStringLiteral("loginItem"), QVariant::fromValue<QObject*>(sources.loginItem)},
      {QStringLiteral("updates"), QVariant::fromValue<QObject*>(sources.updates)},
      {QStringLiteral("app"), QVariant::fromValue<QObject*>(sources.app)},
  });
  setSource(kPanel);
  connect(this, &QWindow::activeChanged, this, &PanelWindow::activeChanged);
}

void PanelWindow::showAt(QPoint topLeft) {
  setPosition(topLeft);
  show();
  raise();
  requestActivate();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  QQuickView::keyPressEvent(event);
  // An open menu of the panel takes its own Escape.
  if (style_ == PanelStyle::DropDown && event->key() == Qt::Key_Escape && !event->isAccepted()) {
    event->accept();
    hide();
  }
}

void PanelWindow::activeChanged() {
  // A click outside takes the focus away.
  if (style_ == PanelStyle::DropDown && !isActive() && isVisible()) hide();
}

}  // namespace zuvo::app
