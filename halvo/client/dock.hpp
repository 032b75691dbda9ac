#pragma once
// HalvoDock: a menu-bar app shows no Dock icon, but while one of its own
// windows (a main or a settings window) is open it behaves like an ordinary
// app, with a Dock icon and a place in the application switcher. The policy is
// recomputed whenever a window becomes key or is about to close; `open` shows
// a window on request; and windows that the toolkit brings back by itself in
// the first seconds after launch are closed again, unless the app has asked
// for a window.
//
// The logic is the same everywhere; what it acts on is a HalvoDockPlatform.
// On Linux there is no Dock, so the Qt platform below only records the policy.
// Everything runs on the UI thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QWindow;

enum class HalvoActivationPolicy {
  Regular,    // a Dock icon, may be in front
  Accessory,  // no Dock icon
};

// One of the app's windows, as the policy sees it.
struct HalvoDockWindow {
  quintptr id = 0;     // the platform's handle
  QString identifier;  // empty when the window has none
  bool visible = false;
  bool canBecomeMain = true;
};

// What HalvoDock needs of the platform.
class HalvoDockPlatform {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~HalvoDockPlatform() = default;

  // The app's windows, in the platform's order.
  virtual std::vector<HalvoDockWindow> windows() const = 0;
  virtual HalvoActivationPolicy policy() const = 0;
  virtual void setPolicy(HalvoActivationPolicy policy) = 0;
  // Brings the app in front, ignoring other apps.
  virtual void activate() = 0;
  // Makes the window key and orders it to the front.
  virtual void bringForward(quintptr window) = 0;
  // The toolkit's open-window action for a window identifier.
  virtual void openWindow(const QString& identifier) = 0;
  virtual void close(quintptr window) = 0;
  // Runs `work` on the UI thread, after what runs now.
  virtual void later(std::function<void()> work) = 0;
  virtual Clock::time_point now() const = 0;
  // From now on, `becameKey` runs whenever a window becomes key and
  // `willClose` with each window about to close.
  virtual void observe(std::function<void()> becameKey, std::function<void(quintptr)> willClose) = 0;
};

class HalvoDock {
 public:
  // Windows shown sooner than this after `follow`, unasked, are closed again.
  static constexpr std::chrono::seconds kEarlyWindows{5};

  explicit HalvoDock(HalvoDockPlatform& platform) : platform_(platform) {}

  // Lower-case prefixes of the identifiers of the app's own windows.
  QStringList windows{QStringLiteral("main"), QStringLiteral("settings")};

  // Starts following the windows; later calls do nothing.
  void follow();
  // Recomputes the policy, leaving out a window that is about to close.
  void update(std::optional<quintptr> closing = std::nullopt);
  bool isAppWindow(const HalvoDockWindow& window) const;
  // Shows the window of `identifier`, opening it when none can be brought forward.
  void open(const QString& identifier);
  // The early-close rule, for a window as soon as it is shown.
  void windowShown(quintptr window);

  bool following() const { return started_.has_value(); }
  bool asked() const { return asked_; }

 private:
  HalvoDockPlatform& platform_;
  std::optional<HalvoDockPlatform::Clock::time_point> started_;
  bool asked_ = false;
};

// The platform of a Qt app on a system without a Dock: the application's
// top-level windows, identified by their object names; a window becomes key
// when it is activated and is about to close on its close or hide. The policy
// is only recorded, and opening a window is the app's `opener`.
class HalvoQtDockPlatform : public QObject, public HalvoDockPlatform {
  Q_OBJECT
 public:
  explicit HalvoQtDockPlatform(std::function<void(const QString&)> opener, QObject* parent = nullptr);

  std::vector<HalvoDockWindow> windows() const override;
  HalvoActivationPolicy policy() const override { return policy_; }
  void setPolicy(HalvoActivationPolicy policy) override { policy_ = policy; }
  void activate() override {}
  void bringForward(quintptr window) override;
  void openWindow(const QString& identifier) override;
  void close(quintptr window) override;
  void later(std::function<void()> work) override;
  Clock::time_point now() const override { return Clock::now(); }
  void observe(std::function<void()> becameKey, std::function<void(quintptr)> willClose) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QWindow* windowOf(quintptr id);

  std::function<void(const QString&)> opener_;
  HalvoActivationPolicy policy_ = HalvoActivationPolicy::Accessory;
  std::function<void()> becameKey_;
  std::function<void(quintptr)> willClose_;
};
