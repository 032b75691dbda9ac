// The app as a person uses it: on a virtual X display that the test starts,
// with a real system tray (trayer, an XEmbed tray), the tray icon is clicked
// with xdotool and the panel drops down under it. The screen is saved as a
// picture beside the test's files, and also to $ZUVO_SCREENSHOT when set.

#include <signal.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {
namespace {

// An X server of its own, on a display number it picks itself (-displayfd).
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto pipe = halvo::makePipe();
    EXPECT_TRUE(pipe);
    if (!pipe) return;
    auto child = halvo::Child::spawn({.path = "/usr/bin/Xvfb",
                                      .args = {"-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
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

// Runs a program on the display to its end and gives its output.
std::string onDisplay(const VirtualDisplay& x, const std::string& path, std::vector<std::string> args) {
  auto out = halvo::run({.path = path, .args = std::move(args), .env = halvo::testing::childEnv(
                                                                     std::filesystem::temp_directory_path(),
                                                                     {"DISPLAY=" + x.name()})},
                        halvo::Collect::Separate);
  return out.status ? out.out : "";
}

// A window's place and size as xdotool reports them.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  QRect rect() const { return {x, y, width, height}; }
};

std::optional<Geometry> geometryOf(const VirtualDisplay& x, const std::string& window) {
  std::map<std::string, int> v;
  std::istringstream in(onDisplay(x, "/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  if (!v.contains("WIDTH")) return std::nullopt;
  return Geometry{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

// The windows xdotool finds for a search.
std::vector<std::string> findWindows(const VirtualDisplay& x, std::vector<std::string> search) {
  search.insert(search.begin(), "search");
  std::istringstream in(onDisplay(x, "/usr/bin/xdotool", search));
  std::vector<std::string> ids;
  for (std::string id; std::getline(in, id);) ids.push_back(id);
  return ids;
}

// The app's tray icon: its window embedded in the tray, of an icon's size.
std::optional<Geometry> trayIcon(const VirtualDisplay& x) {
  for (const std::string& id : findWindows(x, {"--classname", "zuvo"})) {
    auto g = geometryOf(x, id);
    if (g && g->width >= 16 && g->width <= 64 && g->height >= 16 && g->height <= 64) return g;
  }
  return std::nullopt;
}

TEST(ZuvoAppOnADisplayTest, ClickingTheTrayIconDropsThePanelDownUnderIt) {
  SimMac mac;
  VirtualDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb gave no display number";
  const std::vector<std::string> env = {"DISPLAY=" + x.name(), "QT_QPA_PLATFORM=xcb", "HALVO_SERVE="};
  WorkerProcess tray("/usr/bin/trayer",
                     {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                      "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"},
                     mac.env(env));
  ASSERT_TRUE(eventually([&] { return !findWindows(x, {"--classname", "trayer"}).empty(); }));

  WorkerProcess app(ZUVO_APP, {}, mac.env(env));
  ASSERT_TRUE(app.out.waitForText("zuvo: icon cup.and.saucer"));
  ASSERT_EQ(app.out.count("no system tray"), 0u) << "trayer is the display's system tray";
  std::optional<Geometry> icon;
  ASSERT_TRUE(eventually([&] { return (icon = trayIcon(x)).has_value(); }));

  const QPoint centre = icon->rect().center();
  onDisplay(x, "/usr/bin/xdotool",
            {"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
  ASSERT_TRUE(app.out.waitForText("zuvo: panel shown"));

  std::optional<Geometry> panel;
  ASSERT_TRUE(eventually([&] {
    for (const std::string& id : findWindows(x, {"--onlyvisible", "--classname", "zuvo"})) {
      panel = geometryOf(x, id);
      if (panel && panel->height > 100) return true;
    }
    return false;
  }));
  EXPECT_GE(panel->y, icon->y + icon->height) << "under the icon";
  EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(panel->rect())) << "all of it on the screen";
  EXPECT_LE(panel->x, centre.x());
  EXPECT_GE(panel->x + panel->width, std::min(centre.x(), 1280));

  // The window is mapped a moment before the panel is drawn in it.
  const std::string picture = mac.dir() + "/tray.png";
  const QPoint inside = panel->rect().center();
  ASSERT_TRUE(eventually([&] {
    onDisplay(x, ZUVO_SCREEN_GRAB, {picture});
    const QImage shot(QString::fromStdString(picture));
    return !shot.isNull() && shot.pixelColor(inside) != QColor(Qt::black);
  }));
  if (const char* keep = std::getenv("ZUVO_SCREENSHOT"))
    std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);

  app.child().kill(SIGTERM);
  EXPECT_EQ(app.waitExit(), 0);
  mac.expectNothingLeft();
}

}  // namespace
}  // namespace zuvo::testing
