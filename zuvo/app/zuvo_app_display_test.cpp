// The app as a person uses it, on desktops the tests start themselves
// (testing/desktop.hpp): a virtual X display with trayer (an XEmbed tray), a
// StatusNotifierWatcher, or Xfce's window manager and panel. The tray icon is
// clicked with xdotool and the panel drops down under it. The app may start
// before the desktop's tray, as it does at login, and its icon appears when
// the tray does. Pictures of the screen are saved beside the test's files, and
// also into the folder $ZUVO_SCREENSHOTS when that is set.

#include <signal.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "zuvo/app/testing/desktop.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {
namespace {

using namespace std::chrono_literals;

// What the app says once it waits for the desktop's tray: the tests of a late
// tray start theirs only then, so it surely comes after the app has looked.
constexpr const char* kWaiting = "zuvo: waiting up to 10 s for a system tray";

// Whether a picture shows the panel in place: its middle no longer the black
// of a window mapped but not drawn yet.
std::function<bool(const QImage&)> showsPanel(const Geometry& panel) {
  return [inside = panel.rect().center()](const QImage& shot) { return shot.pixelColor(inside) != QColor(Qt::black); };
}

// What the app said, for a failure's message.
std::string said(WorkerProcess& app) { return fmt::format("the app said:\n{}", fmt::join(app.out.all(), "\n")); }

// Ends the app as the system does; it must end well and leave nothing of its worker.
void expectCleanEnd(WorkerProcess& app, const SimMac& mac) {
  app.child().kill(SIGTERM);
  EXPECT_EQ(app.waitExit(), 0);
  mac.expectNothingLeft();
}

// Clicks the app's icon in an XEmbed tray and expects the panel under it, on
// the screen, and nothing else of the app's on the screen; the picture is
// saved as `name`.
void clickXEmbedIcon(const Desktop& desktop, WorkerProcess& app, const SimMac& mac, const std::string& name) {
  std::optional<Geometry> icon;
  ASSERT_TRUE(eventually([&] { return (icon = desktop.xembedIcon()).has_value(); })) << "no icon in the tray";
  const QPoint centre = icon->rect().center();
  desktop.click(centre);
  ASSERT_TRUE(app.out.waitForText("zuvo: panel shown"));

  const std::optional<Geometry> panel = desktop.panel();
  ASSERT_TRUE(panel);
  EXPECT_GE(panel->y, icon->y + icon->height) << "under the icon";
  EXPECT_TRUE(QRect(QPoint(0, 0), VirtualDisplay::kSize).contains(panel->rect())) << "all of it on the screen";
  EXPECT_LE(panel->x, centre.x());
  EXPECT_GE(panel->x + panel->width, centre.x());

  const std::string picture = mac.dir() + "/" + name;
  desktop.screen(picture, showsPanel(*panel));
  keepPicture(picture, name);
}

// Finds the app's icon on Xfce's strip as a person does, by looking, clicks it
// and expects the panel below the strip; the pictures are saved as `name`,
// before and after the click.
void clickIconOnXfceStrip(const Desktop& desktop, WorkerProcess& app, const SimMac& mac, const std::string& name) {
  const std::optional<Geometry> strip = desktop.strip();
  ASSERT_TRUE(strip);
  const std::optional<QRect> icon = desktop.iconOnStrip(mac.dir() + "/before-" + name);
  ASSERT_TRUE(icon);
  desktop.click(icon->center());
  ASSERT_TRUE(app.out.waitForText("zuvo: panel shown"));

  const std::optional<Geometry> panel = desktop.panel();
  ASSERT_TRUE(panel);
  EXPECT_GE(panel->y, strip->y + strip->height) << "below the strip";
  EXPECT_LE(panel->y, strip->y + strip->height + 24) << "right below it";
  EXPECT_TRUE(QRect(QPoint(0, 0), VirtualDisplay::kSize).contains(panel->rect())) << "all of it on the screen";
  EXPECT_LE(panel->x, icon->center().x());
  EXPECT_GE(panel->x + panel->width, icon->center().x());

  const std::string picture = mac.dir() + "/" + name;
  desktop.screen(picture, showsPanel(*panel));
  keepPicture(picture, name);
}

TEST(ZuvoAppOnADisplayTest, ClickingTheTrayIconDropsThePanelDownUnderIt) {
  SimMac mac;
  Desktop desktop(mac);
  desktop.startTrayer();

  WorkerProcess app(ZUVO_APP, {}, desktop.env());
  ASSERT_TRUE(app.out.waitForText("zuvo: system tray (XEmbed): the panel drops down from the icon")) << said(app);
  clickXEmbedIcon(desktop, app, mac, "tray.png");
  EXPECT_EQ(app.out.count("no system tray"), 0u);
  expectCleanEnd(app, mac);
}

// Started before the desktop's tray, as at login, the app waits for it with
// no window open: the icon appears once the tray does.
TEST(ZuvoAppOnADisplayTest, AnXEmbedTrayThatComesLaterGetsTheIcon) {
  SimMac mac;
  Desktop desktop(mac);
  WorkerProcess app(ZUVO_APP, {}, desktop.env());
  ASSERT_TRUE(app.out.waitForText(kWaiting)) << said(app);
  desktop.startTrayer();

  ASSERT_TRUE(eventually([&] { return desktop.xembedIcon().has_value(); })) << "no icon in the tray; " << said(app);
  EXPECT_TRUE(desktop.panels().empty()) << "no window while the app waited";
  EXPECT_TRUE(app.out.waitForText("zuvo: system tray (XEmbed): the panel drops down from the icon")) << said(app);
  clickXEmbedIcon(desktop, app, mac, "late-tray.png");
  EXPECT_EQ(desktop.panels().size(), 1u) << "the drop-down only";
  EXPECT_EQ(app.out.count("no system tray"), 0u);
  EXPECT_EQ(app.out.count("zuvo: panel shown"), 1u);
  expectCleanEnd(app, mac);
}

// The same with a tray that shows StatusNotifierItems, which Qt looks for
// only once: the app's item registers with the watcher when it comes, and
// activating it, as the tray does on a click, shows the panel.
TEST(ZuvoAppOnADisplayTest, AStatusNotifierWatcherThatComesLaterGetsTheIcon) {
  SimMac mac;
  Desktop desktop(mac);
  WorkerProcess app(ZUVO_APP, {}, desktop.env());
  ASSERT_TRUE(app.out.waitForText(kWaiting)) << said(app);
  desktop.startWatcher();

  QStringList items;
  ASSERT_TRUE(eventually([&] { return !(items = desktop.registeredItems()).isEmpty(); }))
      << "the app's item never registered; " << said(app);
  EXPECT_EQ(items.size(), 1);
  EXPECT_TRUE(desktop.panels().empty()) << "no window while the app waited";
  EXPECT_TRUE(app.out.waitForText("zuvo: system tray (StatusNotifierItems): the panel drops down from the icon"))
      << said(app);

  ASSERT_TRUE(desktop.activate(items.front()));
  ASSERT_TRUE(app.out.waitForText("zuvo: panel shown"));
  EXPECT_TRUE(desktop.panel());
  EXPECT_EQ(app.out.count("no system tray"), 0u);
  expectCleanEnd(app, mac);
}

// Without a tray for the whole wait, the panel opens as a window; a tray that
// comes later still takes the icon, and the window closes.
TEST(ZuvoAppOnADisplayTest, ATrayThatComesAfterTheWindowTakesThePanelBack) {
  SimMac mac;
  Desktop desktop(mac);
  WorkerProcess app(ZUVO_APP, {}, desktop.env());
  ASSERT_TRUE(app.out.waitForText("zuvo: no system tray after 10 s: the panel is a window of its own", kPatience + 10s))
      << said(app);
  ASSERT_TRUE(desktop.panel()) << "the window";

  desktop.startTrayer();
  ASSERT_TRUE(eventually([&] { return desktop.xembedIcon().has_value() && desktop.panels().empty(); }))
      << "the icon in the tray and no window; " << said(app);
  EXPECT_TRUE(app.out.waitForText("zuvo: system tray (XEmbed): the panel drops down from the icon, its window is closed"))
      << said(app);
  clickXEmbedIcon(desktop, app, mac, "tray-after-window.png");
  expectCleanEnd(app, mac);
}

// A start at login, or by a command that found no app, on a desktop with no
// tray at all opens no window, and the machine is kept as the settings say;
// starting the app again shows the panel.
TEST(ZuvoAppOnADisplayTest, StartedAtLoginOrByACommandWithoutATrayItStaysHiddenUntilStartedAgain) {
  struct Case {
    const char* option;
    const char* started;
  };
  for (const Case c : {Case{"--login", "at login"}, Case{"--background", "by a command"}}) {
    SCOPED_TRACE(c.option);
    SimMac mac;
    std::filesystem::create_directories(mac.profileDir());
    std::ofstream(mac.settingsFile()) << R"({"remember":true,"on":true,"mode":"open"})";
    Desktop desktop(mac);
    WorkerProcess app(ZUVO_APP, {c.option}, desktop.env());

    ASSERT_TRUE(app.out.waitForText(
        fmt::format("zuvo: no system tray after 10 s: started {}, the panel stays hidden until zuvo is started again",
                    c.started),
        kPatience + 10s))
        << said(app);
    EXPECT_EQ(mac.holding(1).size(), 1u) << "remembered on: awake from the start";
    EXPECT_TRUE(desktop.panels().empty());
    EXPECT_EQ(app.out.count("zuvo: panel shown"), 0u);
    EXPECT_EQ(app.out.count("zuvo: system tray"), 0u);

    WorkerProcess again(ZUVO_APP, {}, desktop.env());
    EXPECT_EQ(again.waitExit(), 0);
    ASSERT_TRUE(app.out.waitForText("zuvo: panel shown"));
    const std::optional<Geometry> panel = desktop.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(QRect(QPoint(0, 0), VirtualDisplay::kSize).contains(panel->rect())) << "all of it on the screen";
    expectCleanEnd(app, mac);
  }
}

// On a real desktop, Xfce's: its panel's tray shows the app's item, and the
// panel drops down below the strip, where the window manager's work area begins.
TEST(ZuvoAppOnADisplayTest, OnAnXfceDesktopThePanelDropsDownBelowItsStrip) {
  SimMac mac;
  Desktop desktop(mac);
  desktop.startXfce();

  WorkerProcess app(ZUVO_APP, {}, desktop.env());
  ASSERT_TRUE(app.out.waitForText("zuvo: system tray (StatusNotifierItems): the panel drops down from the icon"))
      << said(app);
  clickIconOnXfceStrip(desktop, app, mac, "xfce.png");
  EXPECT_EQ(app.out.count("no system tray"), 0u);
  expectCleanEnd(app, mac);
}

// Xfce's panel started after the app, as at login: whichever of its trays'
// two ways the app finds first, its icon is on the strip and works.
TEST(ZuvoAppOnADisplayTest, AnXfcePanelThatComesLaterGetsTheIcon) {
  SimMac mac;
  Desktop desktop(mac);
  WorkerProcess app(ZUVO_APP, {}, desktop.env());
  ASSERT_TRUE(app.out.waitForText(kWaiting)) << said(app);
  desktop.startXfce();

  ASSERT_TRUE(app.out.waitForText("zuvo: system tray (")) << said(app);
  EXPECT_TRUE(desktop.panels().empty()) << "no window while the app waited";
  clickIconOnXfceStrip(desktop, app, mac, "late-xfce.png");
  EXPECT_EQ(app.out.count("no system tray"), 0u);
  expectCleanEnd(app, mac);
}

}  // namespace
}  // namespace zuvo::testing
