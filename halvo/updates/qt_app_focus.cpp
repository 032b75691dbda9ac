/*
 * Asks Qt for the application state and the window list at each call, keeps nothing itself and
 * passes over hidden windows.
 */
#include "halvo/updates/qt_app_focus.hpp"

#include <QGuiApplication>
#include <QWindow>

bool QtAppFocus::inUse() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

void QtAppFocus::bringForward() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (!w->isVisible()) continue;
    w->raise();
    w->requestActivate();
  }
}
