// The heat of a Linux machine as its thermal zones tell it, read from a
// folder the test lays out as the kernel's /sys/class/thermal.

#include "zuvo/worker/linux/thermal_zones.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/thermal_folder.hpp"

namespace zuvo {
namespace {

using testing::ThermalFolder;
using Zone = ThermalFolder::Zone;

// Each case lays out its zones, takes one look and compares both the heat and the exact figures.
// The threshold cases sit on either side of a limit: a hot trip point at 90000 makes a zone Hot
// from 85000, so 85000 is Hot and 84999 is Normal, though both show as 85 °C because the figures
// round to whole degrees. Without a hot or critical trip point the limit is 90000 itself.
TEST(ThermalZonesTest, HotNearTheLowestHotOrCriticalTripPoint) {
  struct Case {
    const char* name;
    // Trip points are numbered by their place in the list, from trip_point_0 on. A temp of
    // std::nullopt makes no file, while "" makes one with just a newline, which trims to nothing
    // and is not a number.
    std::vector<Zone> zones;
    Heat heat;
    // Compared whole, so several hot zones must come in name order, joined by "; ".
    std::string figures;
  } cases[] = {
      {"normal",
       {{"thermal_zone0", "45000", {{"passive", 95000}, {"critical", 105000}}}},
       Heat::Normal,
       "thermal_zone0 at 45 °C, its critical trip point at 105 °C"},
      {"within 5 °C of hot",
       {{"thermal_zone0", "86000", {{"hot", 90000}}}},
       Heat::Hot,
       "thermal_zone0 at 86 °C, its hot trip point at 90 °C"},
      {"exactly 5 °C below hot", {{"thermal_zone0", "85000", {{"hot", 90000}}}}, Heat::Hot,
       "thermal_zone0 at 85 °C, its hot trip point at 90 °C"},
      {"just over 5 °C below hot", {{"thermal_zone0", "84999", {{"hot", 90000}}}}, Heat::Normal,
       "thermal_zone0 at 85 °C, its hot trip point at 90 °C"},
      {"within 5 °C of critical, past a passive trip point",
       {{"thermal_zone0", "96000", {{"active", 50000}, {"passive", 80000}, {"critical", 100000}}}},
       Heat::Hot,
       "thermal_zone0 at 96 °C, its critical trip point at 100 °C"},
      {"the lowest of several trip points counts",
       {{"thermal_zone0", "88000", {{"critical", 120000}, {"hot", 92000}, {"critical", 110000}}}},
       Heat::Hot,
       "thermal_zone0 at 88 °C, its hot trip point at 92 °C"},
      {"a critical trip point below the hot one counts",
       {{"thermal_zone0", "96000", {{"hot", 110000}, {"critical", 100000}}}},
       Heat::Hot,
       "thermal_zone0 at 96 °C, its critical trip point at 100 °C"},
      {"no trip point, at 90 °C", {{"thermal_zone0", "90000", {}}}, Heat::Hot,
       "thermal_zone0 at 90 °C, without a hot or critical trip point"},
      {"no trip point, under 90 °C", {{"thermal_zone0", "89999", {}}}, Heat::Normal,
       "thermal_zone0 at 90 °C, without a hot or critical trip point"},
      {"only active and passive trip points, at 90 °C",
       {{"thermal_zone0", "91000", {{"active", 60000}, {"passive", 85000}}}},
       Heat::Hot,
       "thermal_zone0 at 91 °C, without a hot or critical trip point"},
      // Drivers mark a trip point they do not use with 0 or less.
      {"an unused critical trip point", {{"thermal_zone0", "45000", {{"critical", 0}}}}, Heat::Normal,
       "thermal_zone0 at 45 °C, without a hot or critical trip point"},
      {"zones whose temp cannot be read are skipped",
       {{"thermal_zone0", std::nullopt, {{"critical", 10000}}},
        {"thermal_zone1", "unavailable", {{"critical", 10000}}},
        {"thermal_zone2", "", {{"critical", 10000}}},
        {"thermal_zone3", "40000", {{"critical", 100000}}}},
       Heat::Normal,
       "thermal_zone3 at 40 °C, its critical trip point at 100 °C"},
      {"several zones, one hot",
       {{"thermal_zone0", "40000", {{"critical", 100000}}},
        {"thermal_zone1", "99000", {{"critical", 100000}}},
        {"thermal_zone2", "70000", {{"hot", 80000}}}},
       Heat::Hot,
       "thermal_zone1 at 99 °C, its critical trip point at 100 °C"},
      {"several zones, two hot",
       {{"thermal_zone0", "99000", {{"critical", 100000}}},
        {"thermal_zone1", "40000", {}},
        {"thermal_zone2", "95000", {}}},
       Heat::Hot,
       "thermal_zone0 at 99 °C, its critical trip point at 100 °C; thermal_zone2 at 95 °C, without a hot or "
       "critical trip point"},
      {"several zones, none hot: the nearest to being hot is named",
       {{"thermal_zone0", "70000", {{"critical", 100000}}},
        {"thermal_zone1", "60000", {{"hot", 70000}}},
        {"thermal_zone2", "80000", {}}},
       Heat::Normal,
       "thermal_zone1 at 60 °C, its hot trip point at 70 °C"},
      {"empty folder", {}, Heat::Normal, ""},
  };
  for (const auto& c : cases) {
    // The checks below are the same lines for each case, so the name tells which one failed.
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since the cases reuse names such as thermal_zone0 and add()
    // cannot make a link whose name is already taken.
    ThermalFolder folder;
    for (const auto& z : c.zones) folder.add(z);
    HeatLook look = ThermalZones(folder.root()).look();
    EXPECT_EQ(look.heat, c.heat);
    EXPECT_EQ(look.figures, c.figures);
  }
}

// Only the zones count: a cooling device beside them, even with a file named
// temp, is not a zone, and a zone's temp that is a folder is skipped.
TEST(ThermalZonesTest, OnlyReadableZonesCount) {
  ThermalFolder folder;
  folder.add({"thermal_zone0", "50000", {{"critical", 100000}}});
  std::filesystem::create_directories(folder.root() + "/cooling_device0");
  // At 120000 and without a trip point this would be Hot if it were taken for a zone, and the last
  // check of this test would fail.
  std::ofstream(folder.root() + "/cooling_device0/temp") << "120000\n";
  // Added without a temp so that the name is free for the folder made next, which lands in the
  // zone's own folder through the link.
  folder.add({"thermal_zone1", std::nullopt, {}});
  std::filesystem::create_directories(folder.root() + "/thermal_zone1/temp");

  auto zones = ThermalZones(folder.root()).read();
  ASSERT_TRUE(zones) << zones.error().text();
  // Stops the test on a wrong count, since the lines below use the first element.
  ASSERT_EQ(zones->size(), 1u);
  EXPECT_EQ((*zones)[0].name, "thermal_zone0");
  EXPECT_EQ((*zones)[0].temp, 50000);
  ASSERT_TRUE((*zones)[0].trip);
  EXPECT_EQ((*zones)[0].trip->type, "critical");
  EXPECT_EQ((*zones)[0].trip->temp, 100000);
  // 50000 is below 100000 - 5000 = 95000, so the one zone left is Normal.
  EXPECT_EQ(ThermalZones(folder.root()).look().heat, Heat::Normal);
}

TEST(ThermalZonesTest, ARootThatCannotBeListedIsNormalAndSaysWhy) {
  ThermalFolder folder;
  // ThermalFolder makes the root but nothing called none inside it, so there is no folder to open.
  const std::string missing = folder.root() + "/none";
  auto zones = ThermalZones(missing).read();
  ASSERT_FALSE(zones);
  EXPECT_EQ(zones.error().text(), "opendir " + missing + ": no such file or directory");
  HeatLook look = ThermalZones(missing).look();
  EXPECT_EQ(look.heat, Heat::Normal);
  // look() lists the root again on its own and hands on the same error text, so the reason is
  // still told although the heat is Normal.
  EXPECT_EQ(look.figures, zones.error().text());
}

}  // namespace
}  // namespace zuvo
