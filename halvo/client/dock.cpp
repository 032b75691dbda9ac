/*
 * Switches the app between the two activation policies according to which of its windows are
 * visible. Window events caught by the Qt platform's event filter come back through the callbacks
 * given to observe and end in update. Those events have no effect until follow has run.
 */
#include "halvo/client/dock.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

void HalvoDock::follow() {
  if (started_) return;
  started_ = platform_.now();
  platform_.observe([this] { update(); }, [this](quintptr closing) { update(closing); });
}

// Matching ignores the identifier's case, but the prefixes must already be lower case. "settings"
// may also stand anywhere: "app-Settings" counts, while "app-main" does not match "main".
bool HalvoDock::isAppWindow(const HalvoDockWindow& window) const {
  if (window.identifier.isEmpty()) return false;
  const QString id = window.identifier.toLower();
  for (const QString& prefix : windows) {
    if (id.startsWith(prefix)) return true;
    if (prefix == QLatin1String("settings") && id.contains(prefix)) return true;
  }
  return false;
}

void HalvoDock::update(std::optional<quintptr> closing) {
  bool own = false;
  for (const HalvoDockWindow& w : platform_.windows()) {
    // A window about to close is still listed and may still be visible, so counting it would keep
    // Regular.
    if (closing && w.id == *closing) continue;
    if (w.visible && isAppWindow(w)) own = true;
  }
  const HalvoActivationPolicy wanted = own ? HalvoActivationPolicy::Regular : HalvoActivationPolicy::Accessory;
  if (platform_.policy() == wanted) return;
  platform_.setPolicy(wanted);
  if (wanted == HalvoActivationPolicy::Regular) platform_.activate();
}

void HalvoDock::open(const QString& identifier) {
  // Set before any window appears, so that windowShown does not close the one asked for.
  asked_ = true;
  bool shown = false;
  for (const HalvoDockWindow& w : platform_.windows()) {
    if (w.identifier.startsWith(identifier) && w.canBecomeMain) {
      platform_.bringForward(w.id);
      shown = true;
      break;
    }
  }
  if (!shown) platform_.openWindow(identifier);
  platform_.setPolicy(HalvoActivationPolicy::Regular);
  platform_.activate();
  // A new window may not be visible yet, so the recount waits until control is back in the event
  // loop.
  platform_.later([this] { update(); });
}

void HalvoDock::windowShown(quintptr window) {
  if (!started_ || asked_) return;
  if (platform_.now() - *started_ < kEarlyWindows) platform_.close(window);
}

HalvoQtDockPlatform::HalvoQtDockPlatform(std::function<void(const QString&)> opener, QObject* parent)
    : QObject(parent), opener_(std::move(opener)) {}

// Looks the id up among live windows instead of casting it back, so the id of a destroyed window
// is not dereferenced.
QWindow* HalvoQtDockPlatform::windowOf(quintptr id) {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (reinterpret_cast<quintptr>(w) == id) return w;
  return nullptr;
}

std::vector<HalvoDockWindow> HalvoQtDockPlatform::windows() const {
  std::vector<HalvoDockWindow> all;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    // Pop-ups and tool windows never become the main window.
    const Qt::WindowType type = w->type();
    all.push_back({reinterpret_cast<quintptr>(w), w->objectName(), w->isVisible(),
                   type == Qt::Window || type == Qt::Dialog});
  }
  return all;
}

void HalvoQtDockPlatform::bringForward(quintptr id) {
  if (QWindow* w = windowOf(id)) {
    w->show();
    w->raise();
    w->requestActivate();
  }
}

void HalvoQtDockPlatform::openWindow(const QString& identifier) {
  if (opener_) opener_(identifier);
}

void HalvoQtDockPlatform::close(quintptr id) {
  if (QWindow* w = windowOf(id)) w->close();
}

// With this object as context, the work is dropped if the platform is destroyed first.
void HalvoQtDockPlatform::later(std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); }

void HalvoQtDockPlatform::observe(std::function<void()> becameKey, std::function<void(quintptr)> willClose) {
  becameKey_ = std::move(becameKey);
  willClose_ = std::move(willClose);
  qApp->installEventFilter(this);
}

bool HalvoQtDockPlatform::eventFilter(QObject* watched, QEvent* event) {
  auto* window = qobject_cast<QWindow*>(watched);
  if (!window || !window->isTopLevel()) return false;
  switch (event->type()) {
    case QEvent::FocusIn:
      if (becameKey_) becameKey_();
      break;
    case QEvent::Close:
    case QEvent::Hide:
      if (willClose_) willClose_(reinterpret_cast<quintptr>(window));
      break;
    default:
      break;
  }
  // False lets the event go on to the window; the filter only watches.
  return false;
}
