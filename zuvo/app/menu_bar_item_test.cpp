// Where the panel goes for a click on the icon, and the icon's symbol.

#include "zuvo/app/menu_bar_item.hpp"

#include <gtest/gtest.h>

namespace zuvo::app {
namespace {

TEST(MenuBarItemTest, ThePanelGoesUnderTheIconAndStaysOnTheScreen) {
  const QRect screen(0, 24, 1280, 776);  // below a 24-pixel panel bar
  const QSize panel(340, 420);
  struct Case {
    const char* name;
    std::optional<QRect> icon;
    std::optional<QPoint> pointer;
    QPoint at;
  };
  // The first case by hand: the icon's centre is x 611, as QRect halves 600 + 623 and drops the
  // remainder, and 611 - 170 gives 441. At the right edge the centre 1261 would give 1091, which
  // is cut to 1280 - 340 = 940. At the bottom the panel ends where the icon begins: 776 - 420 =
  // 356.
  const Case cases[] = {
      {"under the icon, centred", QRect(600, 0, 24, 24), std::nullopt, QPoint(441, 24)},
      {"at the right edge, moved left", QRect(1250, 0, 24, 24), std::nullopt, QPoint(940, 24)},
      {"at the left edge, moved right", QRect(2, 0, 24, 24), std::nullopt, QPoint(0, 24)},
      {"a tray at the bottom opens upwards", QRect(600, 776, 24, 24), std::nullopt, QPoint(441, 356)},
      {"an empty icon rectangle says nothing", QRect(), QPoint(100, 30), QPoint(0, 30)},
      {"no icon position: at the pointer", std::nullopt, QPoint(700, 30), QPoint(530, 30)},
      {"a pointer low on the screen: above it", std::nullopt, QPoint(700, 700), QPoint(530, 280)},
      {"nothing known: the top right", std::nullopt, std::nullopt, QPoint(940, 24)},
  };
  for (const Case& c : cases) {
    const QPoint at = panelPlacement(c.icon, c.pointer, panel, screen);
    EXPECT_EQ(at, c.at) << c.name << ": " << at.x() << "," << at.y();
    // Checked apart from the exact corner, so that a wrong expectation in the table cannot let a
    // panel off the screen pass.
    EXPECT_TRUE(screen.contains(QRect(at, panel))) << c.name;
  }
}

TEST(MenuBarItemTest, TheIconIsFilledWhileOnAndSaysSo) {
  MenuBarItem item;
  EXPECT_EQ(item.symbolName(), "cup.and.saucer");
  int changes = 0;
  QObject::connect(&item, &MenuBarItem::symbolNameChanged, [&] { ++changes; });
  item.setOn(true);
  // Setting the same value again must not announce a change; the count below would be 3 if it did.
  item.setOn(true);
  EXPECT_EQ(item.symbolName(), "cup.and.saucer.fill");
  item.setOn(false);
  EXPECT_EQ(item.symbolName(), "cup.and.saucer");
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace zuvo::app
