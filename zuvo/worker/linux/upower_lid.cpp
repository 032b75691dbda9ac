#include "zuvo/worker/linux/upower_lid.hpp"

#include "zuvo/worker/linux/logind.hpp"
#include "zuvo/worker/linux/upower_charge.hpp"

namespace zuvo::upower {

namespace {

// How long a lost watch waits before it tries the bus again.
constexpr auto kRetryEvery = std::chrono::seconds(5);

int onChange(sd_bus_message*, void* data, sd_bus_error*) {
  (*static_cast<const std::function<void()>*>(data))();
  return 0;
}

// Watches over one connection until stop fires or the connection is lost.
void watchOnce(const std::function<void()>& changed, const halvo::Signal& stop) {
  auto bus = dbus::Bus::open(dbus::BusKind::System);
  if (!bus) return;
  auto data = const_cast<std::function<void()>*>(&changed);
  dbus::Target properties{kUPower.service, kUPower.path, "org.freedesktop.DBus.Properties"};
  auto slot = bus->matchSignal(properties, "PropertiesChanged", onChange, data);
  if (!slot) return;
  dbus::Target deviceProperties{kDisplayDevice.service, kDisplayDevice.path, "org.freedesktop.DBus.Properties"};
  auto deviceSlot = bus->matchSignal(deviceProperties, "PropertiesChanged", onChange, data);
  if (!deviceSlot) return;
  auto upowerOwner = bus->matchOwnerChanges(kUPower.service, onChange, data);
  if (!upowerOwner) return;
  auto logindOwner = bus->matchOwnerChanges(logind::kManager.service, onChange, data);
  if (!logindOwner) return;
  changed();
  // However the connection ends, the caller connects again after a pause.
  (void)bus->serve(stop);
}

}  // namespace

LidState readLid(dbus::Bus& system) {
  auto present = system.boolProperty(kUPower, "LidIsPresent");
  if (!present || !*present) return {};
  auto closed = system.boolProperty(kUPower, "LidIsClosed");
  return {.hasLid = true, .closed = closed && *closed};
}

void follow(const std::function<void()>& changed, const halvo::Signal& stop) {
  for (;;) {
    watchOnce(changed, stop);
    if (stop.waitFor(kRetryEvery)) return;
  }
}

}  // namespace zuvo::upower
