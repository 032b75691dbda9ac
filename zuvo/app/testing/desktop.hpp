#pragma once
// Test support for the app as a person sees it: a desktop of the test's own.
// A virtual X display (Xvfb, on a display number it picks itself) and a
// private session bus, with the programs of a desktop that the test starts on
// them when it likes: trayer (an XEmbed tray), a StatusNotifierWatcher
// (dbusmock with this folder's template), or Xfce (xfconfd, xfwm4 and
// xfce4-panel, whose panel is this folder's xfce4-panel.xml), and the
// accessibility bus that screen readers read (screen_reader.hpp). The test
// looks with xdotool, at pictures of the screen and through the accessibility
// bus, and acts with xdotool's pointer.
// Everything ends with the object: the desktop's programs, last started first,
// then the bus, then the display. Header only, for zuvo_app_test.

#include <signal.h>

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "halvo/testing/private_bus.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {

// An X server of its own, on a display number it picks itself (-displayfd).
class VirtualDisplay {
 public:
  static constexpr QSize kSize{1280, 800};

  VirtualDisplay() {
    auto pipe = halvo::makePipe();
    EXPECT_TRUE(pipe);
    if (!pipe) return;
    const std::string screen = fmt::format("{}x{}x24", kSize.width(), kSize.height());
    auto child = halvo::Child::spawn({.path = "/usr/bin/Xvfb",
                                      .args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                                      .passFds = {pipe->write.get()}});
    EXPECT_TRUE(child) << (child ? "" : child.error().text());
    if (!child) return;
    server_.emplace(std::move(*child));
    pipe->write.reset();
    LineCollector number(std::move(pipe->read));
    if (auto n = number.next()) display_ = ":" + *n;
    number.waitForEnd();
  }
  ~VirtualDisplay() {
    if (!server_) return;
    server_->kill(SIGTERM);
    (void)server_->wait();
  }
  const std::string& name() const { return display_; }

 private:
  std::optional<halvo::Child> server_;
  std::string display_;
};

// Keeps a picture in $ZUVO_SCREENSHOTS, when that is set, under `name`, so
// that a person can look at what the test saw.
inline void keepPicture(const std::string& picture, const std::string& name) {
  const char* folder = std::getenv("ZUVO_SCREENSHOTS");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(picture, std::string(folder) + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
}

// A window's place and size as xdotool reports them.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  QRect rect() const { return {x, y, width, height}; }
};

class Desktop {
 public:
  explicit Desktop(const SimMac& mac)
      : mac_(mac),
        bus_(halvo::testing::PrivateBus::Kind::Session),
        busName_(QStringLiteral("zuvo-test-desktop-%1").arg(++desktops_)) {
    EXPECT_FALSE(x_.name().empty()) << "Xvfb gave no display number";
  }
  ~Desktop() {
    // As a session ends them, so that none leaves a child behind.
    while (!programs_.empty()) {
      programs_.back()->child().kill(SIGTERM);
      (void)programs_.back()->waitExit();
      programs_.pop_back();
    }
    QDBusConnection::disconnectFromBus(busName_ + QStringLiteral("-a11y"));
    QDBusConnection::disconnectFromBus(busName_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The environment of a program on this desktop: the Mac's (whose private
  // home holds the configuration folder), the display, Qt's X11 platform and
  // the session bus; no worker serving.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"DISPLAY=" + x_.name(), "QT_QPA_PLATFORM=xcb", "HALVO_SERVE=",
                                    "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    all.insert(all.end(), extra.begin(), extra.end());
    return mac_.env(all);
  }

  // Runs a program on the desktop to its end and gives its standard output.
  std::string run(const std::string& path, std::vector<std::string> args) const {
    auto out = halvo::run({.path = path, .args = std::move(args), .env = env()}, halvo::Collect::Separate);
    return out.status ? out.out : "";
  }

  // The windows xdotool finds for a search.
  std::vector<std::string> findWindows(std::vector<std::string> search) const {
    search.insert(search.begin(), "search");
    std::istringstream in(run("/usr/bin/xdotool", search));
    std::vector<std::string> ids;
    for (std::string id; std::getline(in, id);) ids.push_back(id);
    return ids;
  }

  std::optional<Geometry> geometryOf(const std::string& window) const {
    std::map<std::string, int> v;
    std::istringstream in(run("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    if (!v.contains("WIDTH")) return std::nullopt;
    return Geometry{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
  }

  // The app's icon in an XEmbed tray: its window embedded in the tray, of an icon's size.
  std::optional<Geometry> xembedIcon() const {
    for (const std::string& id : findWindows({"--classname", "zuvo"})) {
      auto g = geometryOf(id);
      if (g && iconSized(*g)) return g;
    }
    return std::nullopt;
  }

  // The app's visible windows that are larger than an icon: its panel, as a
  // drop-down or as a window.
  std::vector<Geometry> panels() const {
    std::vector<Geometry> found;
    for (const std::string& id : findWindows({"--onlyvisible", "--classname", "zuvo"})) {
      auto g = geometryOf(id);
      if (g && g->height > 100) found.push_back(*g);
    }
    return found;
  }

  // The app's panel, once it is on the screen.
  std::optional<Geometry> panel() const {
    std::optional<Geometry> found;
    EXPECT_TRUE(eventually([&] {
      auto all = panels();
      if (all.size() == 1) found = all.front();
      return found.has_value();
    })) << "the panel never showed";
    return found;
  }

  // A left click at a point, with the pointer moved there first.
  void click(QPoint at) const {
    run("/usr/bin/xdotool", {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }

  // The screen as a picture in file, once `drawn` holds for it (a window is
  // mapped a moment before it is drawn).
  QImage screen(const std::string& file, const std::function<bool(const QImage&)>& drawn) const {
    QImage shot;
    EXPECT_TRUE(eventually([&] {
      run(ZUVO_SCREEN_GRAB, {file});
      shot = QImage(QString::fromStdString(file));
      return !shot.isNull() && drawn(shot);
    })) << "the screen in " << file << " never showed what was waited for";
    return shot;
  }

  // trayer, an XEmbed tray along the top of the screen, once it is there.
  void startTrayer() {
    start("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                              "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"});
    ASSERT_TRUE(eventually([&] { return !findWindows({"--classname", "trayer"}).empty(); }));
  }

  // A StatusNotifierWatcher with a host, as a panel's tray offers it, once it is on the bus.
  void startWatcher() {
    start("/usr/bin/python3", {"-m", "dbusmock", "--session", "-t", ZUVO_APP_TESTING "/status_notifier_watcher.py"});
    ASSERT_TRUE(eventually([&] { return hasName(kWatcher); }));
  }

  // The items registered with the watcher.
  QStringList registeredItems() {
    const QVariant items = property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
    return items.toStringList();
  }

  // Activates an item as a tray does when its icon is clicked.
  bool activate(const QString& item) {
    QDBusMessage call = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"),
                                                       QStringLiteral("Activate"));
    call << 0 << 0;
    const QDBusMessage reply = bus().call(call);
    EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    return reply.type() != QDBusMessage::ErrorMessage;
  }

  // Xfce's settings service, window manager and panel, the panel made as
  // this folder's xfce4-panel.xml says: once its strip is on the screen and
  // its tray's watcher on the bus.
  void startXfce() {
    const std::string channels = configHome() + "/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(channels);
    std::filesystem::copy_file(ZUVO_APP_TESTING "/xfce4-panel.xml", channels + "/xfce4-panel.xml",
                               std::filesystem::copy_options::overwrite_existing);
    // The bus starts no service: the settings service first, by hand.
    start(ZUVO_XFCONFD, {});
    ASSERT_TRUE(eventually([&] { return hasName(QStringLiteral("org.xfce.Xfconf")); }));
    start("/usr/bin/xfwm4", {"--compositor=off"});
    WorkerProcess& panel = start("/usr/bin/xfce4-panel", {});
    ASSERT_TRUE(eventually([&] { return strip().has_value() && hasName(kWatcher); }))
        << "xfce4-panel showed no strip with a tray (panel " << (panel.running() ? "running" : "ended") << ", strip "
        << (strip() ? "shown" : "not shown") << ", tray's watcher " << (hasName(kWatcher) ? "on the bus" : "absent")
        << "); it said:\n"
        << fmt::format("{}", fmt::join(panel.err.all(), "\n"));
  }

  // The accessibility bus, turned on as a screen reader turns it on, once it
  // is there; start it before the apps, which look for it as they start.
  void startAccessibility() {
    // It keeps whether it is on as a setting, which it writes to the settings
    // service; this bus starts none, so the setting is kept in memory.
    start("/usr/libexec/at-spi-bus-launcher", {}, {"GSETTINGS_BACKEND=memory"});
    ASSERT_TRUE(eventually([&] { return hasName(QStringLiteral("org.a11y.Bus")); }));
    QDBusMessage on = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Set"));
    on << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus().call(on);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    // The registry of the apps on it, started here rather than by the bus,
    // so that it ends with the desktop.
    start("/usr/libexec/at-spi2-registryd", {});
    ASSERT_TRUE(eventually([&] {
      QDBusConnection a11y = accessibilityBus();
      auto* names = a11y.interface();
      return names && names->isServiceRegistered(QStringLiteral("org.a11y.atspi.Registry")).value();
    }));
  }

  // The accessibility bus started by startAccessibility.
  QDBusConnection accessibilityBus() {
    const QString name = busName_ + QStringLiteral("-a11y");
    QDBusConnection connection(name);
    if (connection.isConnected()) return connection;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = bus().call(ask);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return connection;
    return QDBusConnection::connectToBus(reply.arguments().front().toString(), name);
  }

  // The app's icon on Xfce's strip, found as a person finds it, by looking:
  // the tray is the strip's only plugin, and the app's icon its only item, so
  // what is drawn there is one icon's size once the icon is in place. The
  // picture it was found in is saved as `file`.
  std::optional<QRect> iconOnStrip(const std::string& file) const {
    const std::optional<Geometry> onScreen = strip();
    EXPECT_TRUE(onScreen);
    if (!onScreen) return std::nullopt;
    std::optional<QRect> icon;
    screen(file, [&](const QImage& shot) {
      icon = Desktop::drawnOn(shot, *onScreen);
      return icon && icon->width() >= 12 && icon->height() >= 12 && icon->width() <= 40;
    });
    EXPECT_TRUE(icon && icon->width() <= 40) << "no one icon drawn on the strip";
    return icon;
  }

  // The panel's strip along the top of the screen.
  std::optional<Geometry> strip() const {
    for (const std::string& id : findWindows({"--onlyvisible", "--classname", "xfce4-panel"})) {
      auto g = geometryOf(id);
      if (g && g->width == VirtualDisplay::kSize.width() && g->height < 64) return g;
    }
    return std::nullopt;
  }

  // What is drawn on the strip in a picture of the screen: the smallest
  // rectangle that holds every pixel unlike the strip's background, the
  // colour at its left end, where the panel of the test shows nothing.
  static std::optional<QRect> drawnOn(const QImage& screen, const Geometry& strip) {
    const int y0 = strip.y + 2, y1 = strip.y + strip.height - 3;
    const QColor background = screen.pixelColor(strip.x + 2, strip.y + strip.height / 2);
    auto unlike = [&](QColor c) {
      return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                 std::abs(c.blue() - background.blue()) > 60;
    };
    QRect drawn;
    for (int y = y0; y <= y1; ++y)
      for (int x = strip.x + 2; x < strip.x + strip.width - 2; ++x)
        if (unlike(screen.pixelColor(x, y))) drawn |= QRect(x, y, 1, 1);
    if (drawn.isEmpty()) return std::nullopt;
    return drawn;
  }

  bool hasName(const QString& name) {
    auto* names = bus().interface();
    return names && names->isServiceRegistered(name).value();
  }

  QDBusConnection bus() {
    QDBusConnection connection(busName_);
    if (connection.isConnected()) return connection;
    return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), busName_);
  }

 private:
  inline static const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

  static bool iconSized(const Geometry& g) { return g.width >= 16 && g.width <= 64 && g.height >= 16 && g.height <= 64; }

  // The configuration folder of the programs on this desktop.
  std::string configHome() const {
    for (const std::string& entry : env())
      if (entry.starts_with("XDG_CONFIG_HOME=")) return entry.substr(entry.find('=') + 1);
    ADD_FAILURE() << "no XDG_CONFIG_HOME";
    return mac_.dir();
  }

  QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = bus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
  }

  WorkerProcess& start(const std::string& path, std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    programs_.push_back(std::make_unique<WorkerProcess>(path, std::move(args), env(std::move(extraEnv))));
    return *programs_.back();
  }

  inline static std::atomic<int> desktops_{0};
  const SimMac& mac_;
  VirtualDisplay x_;
  halvo::testing::PrivateBus bus_;
  QString busName_;
  std::vector<std::unique_ptr<WorkerProcess>> programs_;
};

}  // namespace zuvo::testing
