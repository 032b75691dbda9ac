#pragma once
// The lid as UPower (org.freedesktop.UPower) tells it: whether there is one,
// whether it is closed, and when that or the charge changes. UPower sends
// PropertiesChanged for LidIsClosed as the switch moves, for OnBattery as the
// power source changes and, from its display device, as the charge moves
// (upower_charge.hpp), so neither is looked at again and again.

#include <functional>

#include "halvo/base/concurrency.hpp"
#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo::upower {

inline constexpr dbus::Target kUPower{"org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower"};

// Never fails outwardly: without UPower, or with an answer of another shape,
// there is no lid.
LidState readLid(dbus::Bus& system);

// Calls `changed` on this task whenever the properties of UPower or of its
// display device change, whenever UPower or logind comes on the bus or leaves
// it (a UPower that starts after the worker has a lid and a charge to tell of
// before either moves), and once each time the watch begins (they may have
// moved while nobody watched), until stop fires. A lost connection is opened
// again after a pause.
void follow(const std::function<void()>& changed, const halvo::Signal& stop);

}  // namespace zuvo::upower
