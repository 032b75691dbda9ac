/*
 * Checks the fixed papers against their sizes in points, and the territory rule against a table.
 * The system's own paper depends on the machine the test runs on, so it is only held to a choice
 * of two.
 */
#include "halvo/html/halvo_paper.hpp"

#include <gtest/gtest.h>

#include <QSizeF>

namespace {

TEST(HalvoPaperTest, PapersHaveTheirSizesInPoints) {
  const std::pair<HalvoPaper, QSizeF> rows[] = {
      {HalvoPaper::A4, QSizeF(595.28, 841.89)},
      {HalvoPaper::Letter, QSizeF(612, 792)},
  };
  for (const auto& [paper, points] : rows) {
    const QSizeF size = pageSize(paper).size(QPageSize::Point);
    // Half a point leaves room for sizes in whole points: 595 for 595.28 passes, and so does 842
    // for 841.89.
    EXPECT_NEAR(size.width(), points.width(), 0.5) << int(paper);
    EXPECT_NEAR(size.height(), points.height(), 0.5) << int(paper);
  }
  const QPageSize::PageSizeId system = pageSize(HalvoPaper::System).id();
  EXPECT_TRUE(system == QPageSize::A4 || system == QPageSize::Letter) << int(system);
}

TEST(HalvoPaperTest, TheSystemsPaperFollowsWhereTheLocaleIs) {
  const std::pair<QLocale::Territory, QPageSize::PageSizeId> rows[] = {
      {QLocale::UnitedStates, QPageSize::Letter}, {QLocale::Canada, QPageSize::Letter},
      {QLocale::Mexico, QPageSize::Letter},       {QLocale::Philippines, QPageSize::Letter},
      {QLocale::Germany, QPageSize::A4},          {QLocale::UnitedKingdom, QPageSize::A4},
      {QLocale::Japan, QPageSize::A4},            {QLocale::AnyTerritory, QPageSize::A4},
  };
  // AnyTerritory stands for a locale without a known place.
  for (const auto& [territory, paper] : rows) EXPECT_EQ(paperOfTerritory(territory), paper) << int(territory);
}

}  // namespace
