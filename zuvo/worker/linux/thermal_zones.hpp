#pragma once
// The machine's heat as the kernel's thermal zones tell it: each zone under a
// root (the kernel's /sys/class/thermal) has its temperature and the trip
// points where the kernel steps in, all in millidegrees Celsius. A zone near
// its lowest hot or critical trip point is close to where the machine shuts
// itself down; that is what Hot means here.

#include <optional>
#include <string>
#include <vector>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

inline constexpr const char* kThermalRoot = "/sys/class/thermal";
// The environment variable that names another root (read by the worker's main).
inline constexpr const char* kThermalRootVar = "ZUVO_THERMAL_ROOT";

// A zone counts as Hot this close to its lowest hot or critical trip point
// (millidegrees), and, without one, from this temperature on.
inline constexpr long kHotMargin = 5'000;
inline constexpr long kHotWithoutTrip = 90'000;

// One zone as read: its name ("thermal_zone0"), its temperature, and its
// lowest hot or critical trip point, if it has one.
struct ThermalZone {
  struct Trip {
    std::string type;  // "hot" or "critical"
    long temp = 0;
  };
  std::string name;
  long temp = 0;
  std::optional<Trip> trip;
};

// ThermalZones reads the zones under one root afresh at each call; it keeps
// nothing between calls, so one instance serves every task.
class ThermalZones {
 public:
  explicit ThermalZones(std::string root) : root_(std::move(root)) {}

  // Every zone whose temperature could be read, by name. A zone whose
  // temperature cannot be read (missing, refused, or not a number) is
  // skipped, and so is a trip point that cannot be read or reads at or below
  // 0 °C (how drivers mark one they do not use). Fails when the root cannot
  // be listed, naming the call.
  halvo::Result<std::vector<ThermalZone>> read() const;

  // One look: Hot when any zone is within kHotMargin of its lowest hot or
  // critical trip point, or, without one, at kHotWithoutTrip or more. The
  // figures name each hot zone ("thermal_zone0 at 86 °C, its hot trip point
  // at 90 °C"), or, when none is, the zone nearest to being hot; "" without
  // zones; the failure's text when the root cannot be listed. Never fails
  // outwardly: what cannot be read is Normal.
  HeatLook look() const;

 private:
  std::string root_;
};

}  // namespace zuvo
