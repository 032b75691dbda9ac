#include "zuvo/app/panel_window.hpp"

#include <QKeyEvent>

#include "zuvo/app/login_item.hpp"
#include "zuvo/app/panel_presenter.hpp"

namespace zuvo::app {

const QUrl PanelWindow::kPanel(QStringLiteral("qrc:/zuvo/app/qml/Panel.qml"));

PanelWindow::PanelWindow(PanelSources sources, PanelStyle style, QWindow* parent)
    : QQuickView(parent), style_(style) {
  if (style_ == PanelStyle::DropDown) setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  else setTitle(QStringLiteral("zuvo"));
  setResizeMode(QQuickView::SizeViewToRootObject);
  setInitialProperties({
      {QStringLiteral("presenter"), QVariant::fromValue<QObject*>(sources.presenter)},
      {QStringLiteral("loginItem"), QVariant::fromValue<QObject*>(sources.loginItem)},
      {QStringLiteral("updates"), QVariant::fromValue(sources.updates)},
      {QStringLiteral("app"), QVariant::fromValue(sources.app)},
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
