#include "zuvo/worker/linux/logind_hold.hpp"

#include <memory>
#include <mutex>

#include "zuvo/worker/linux/desktop_inhibit.hpp"
#include "zuvo/worker/linux/logind.hpp"

namespace zuvo {

halvo::Result<Release> holdThroughLogind(DisplayChoice display) {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return halvo::fail(system.error());
  auto lock = logind::inhibit(*system, logind::kIdleLock, kHoldWhy);
  if (!lock) return halvo::fail(lock.error());

  // A hold dropped without its release still ends: its owner closes both.
  struct Held {
    std::once_flag once;
    halvo::UniqueFd lock;
    std::unique_ptr<desktop::Inhibits> desktop;
  };
  auto held = std::make_shared<Held>();
  held->lock = std::move(*lock);
  held->desktop = desktop::Inhibits::take(display, kHoldWhy);
  return Release([held] {
    std::call_once(held->once, [&] {
      held->desktop.reset();
      held->lock.reset();
    });
  });
}

}  // namespace zuvo
