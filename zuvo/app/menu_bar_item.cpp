/*
 * Keeps one on/off flag in step with the worker's status and shows it as a tray icon, a log line
 * and a signal. Status changes pass through setOn, which redraws only on a real change. Placement
 * is split in two: the member gathers icon, pointer and screen from Qt, and the free function does
 * the arithmetic on plain values.
 */
#include "zuvo/app/menu_bar_item.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include <algorithm>

#include "zuvo/app/app_log.hpp"
#include "zuvo/app/status_model.hpp"

namespace zuvo::app {

QPoint panelPlacement(std::optional<QRect> icon, std::optional<QPoint> pointer, QSize panel, QRect screen) {
  // QRect::right() is the last pixel inside, hence the + 1: a 300 wide panel on a 1920 wide screen
  // at 0 starts at 1620.
  QPoint at(screen.right() + 1 - panel.width(), screen.top());
  if (icon && !icon->isEmpty()) {
    const bool below = icon->center().y() < screen.center().y();
    at = {icon->center().x() - panel.width() / 2, below ? icon->bottom() + 1 : icon->top() - panel.height()};
  } else if (pointer) {
    const bool below = pointer->y() < screen.center().y();
    at = {pointer->x() - panel.width() / 2, below ? pointer->y() : pointer->y() - panel.height()};
  }
  // Left and top win when the panel is larger than the screen.
  at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - panel.width())));
  at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - panel.height())));
  return at;
}

MenuBarItem::MenuBarItem(QObject* parent) : QObject(parent) { showSymbol(); }

void MenuBarItem::show() {
  if (icon_) return;
  icon_ = std::make_unique<QSystemTrayIcon>();
  icon_->setToolTip(QStringLiteral("zuvo"));
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit clicked();
  });
  // The constructor's call had no icon to set, so the image is set here before showing; this logs
  // the same name again.
  showSymbol();
  icon_->show();
}

void MenuBarItem::follow(const StatusModel& model) {
  const auto read = [this, &model] {
    setOn(model.hasStatus() && (model.status().on || !model.status().holds.isEmpty()));
  };
  connect(&model, &StatusModel::statusChanged, this, read);
  // The signal reports only later changes, so the present status is read at once.
  read();
}

void MenuBarItem::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  showSymbol();
  emit symbolNameChanged();
}

void MenuBarItem::showSymbol() {
  const QString name = symbolName();
  if (icon_) icon_->setIcon(QIcon(QStringLiteral(":/zuvo/icons/%1.svg").arg(name)));
  log(fmt::format("icon {}", name.toStdString()));
}

QPoint MenuBarItem::panelPlacement(QSize size) const {
  const QRect icon = icon_ ? icon_->geometry() : QRect();
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(icon.isEmpty() ? pointer : icon.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all, an area of the panel's own size clamps the result to (0, 0).
  const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
  // A pointer outside every screen (or none at all) says nothing.
  const bool pointerKnown = QGuiApplication::screenAt(pointer) != nullptr;
  return zuvo::app::panelPlacement(icon.isEmpty() ? std::nullopt : std::optional(icon),
                                   pointerKnown ? std::optional(pointer) : std::nullopt, size, area);
}

}  // namespace zuvo::app
