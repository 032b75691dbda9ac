#pragma once
// Test support: a folder of thermal zones laid out as the kernel's
// /sys/class/thermal is: each thermal_zoneN a link to the zone's own folder
// elsewhere, holding `temp` and its trip points' `trip_point_N_type` and
// `trip_point_N_temp`, in millidegrees. The folder ends with the object.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/worker_process.hpp"

namespace zuvo::testing {

class ThermalFolder {
 public:
  struct Trip {
    std::string type;  // "critical", "hot", "passive", "active"
    long temp = 0;
  };
  struct Zone {
    std::string name;
    // What `temp` holds; none: there is no `temp`.
    std::optional<std::string> temp;
    std::vector<Trip> trips;
  };

  ThermalFolder() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(devices());
  }

  // The root the worker reads, as /sys/class/thermal.
  std::string root() const { return dir_.path() + "/class/thermal"; }

  void add(const Zone& z) const {
    const std::string folder = devices() + "/" + z.name;
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(folder, root() + "/" + z.name);
    if (z.temp) write(folder + "/temp", *z.temp);
    for (std::size_t i = 0; i < z.trips.size(); i++) {
      write(fmt::format("{}/trip_point_{}_type", folder, i), z.trips[i].type);
      write(fmt::format("{}/trip_point_{}_temp", folder, i), std::to_string(z.trips[i].temp));
    }
  }
  // A zone's temperature changes, as the kernel rewrites it.
  void setTemp(const std::string& zone, long milli) const {
    write(devices() + "/" + zone + "/temp", std::to_string(milli));
  }

 private:
  std::string devices() const { return dir_.path() + "/devices/virtual/thermal"; }
  static void write(const std::string& path, const std::string& value) {
    std::ofstream out(path, std::ios::trunc);
    out << value << "\n";
    EXPECT_TRUE(out.good()) << path;
  }

  halvo::testing::TempDir dir_;
};

}  // namespace zuvo::testing
