/*
 * Reads the power source and the battery's charge from UPower in separate steps, so a failed
 * answer leaves its part at the default.
 */
#include "zuvo/worker/linux/upower_charge.hpp"

#include <algorithm>
#include <cmath>

#include "zuvo/worker/linux/upower_lid.hpp"

namespace zuvo::upower {

Charge readCharge(dbus::Bus& system) {
  Charge charge;
  auto onBattery = system.boolProperty(kUPower, "OnBattery");
  if (onBattery && *onBattery) charge.source = PowerSource::Battery;
  auto present = system.boolProperty(kDisplayDevice, "IsPresent");
  if (!present || !*present) return charge;
  auto percentage = system.doubleProperty(kDisplayDevice, "Percentage");
  // lround has no defined result for NaN or infinity, so those leave the battery unset.
  if (percentage && std::isfinite(*percentage))
    charge.battery = static_cast<int>(std::clamp(std::lround(*percentage), 0L, 100L));
  return charge;
}

}  // namespace zuvo::upower
