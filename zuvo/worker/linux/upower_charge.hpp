#pragma once
// The power source and the battery's charge as UPower (org.freedesktop.UPower)
// tells them: OnBattery on UPower's own object, and its display device, the one
// battery UPower makes of all the machine's batteries for a desktop to show.
// Both send PropertiesChanged as they change (followed in upower_lid.hpp), so
// the charge is read again only when it may have changed.

#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo::upower {

inline constexpr dbus::Target kDisplayDevice{"org.freedesktop.UPower", "/org/freedesktop/UPower/devices/DisplayDevice",
                                             "org.freedesktop.UPower.Device"};

// Battery while UPower says the machine runs on its battery, else Mains; the
// display device's charge rounded to a whole percent while it says a battery
// is present, else -1. Never fails outwardly: without UPower, or with an
// answer of another shape, the machine reads as on mains power without a
// battery.
Charge readCharge(dbus::Bus& system);

}  // namespace zuvo::upower
