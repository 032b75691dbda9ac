/*
 * Joins a logind lock and the desktop's inhibits into one hold. The lock comes first, so its
 * failure returns before the desktop is asked for anything.
 */
#include "zuvo/worker/linux/logind_hold.hpp"

#include <memory>
#include <mutex>

#include "zuvo/worker/linux/desktop_inhibit.hpp"
#include "zuvo/worker/linux/logind.hpp"

namespace zuvo {

halvo::Result<LogindHold> holdThroughLogind(DisplayChoice display, KeptLock::Told told) {
  auto lock = KeptLock::take(logind::kIdleLock, kHoldWhy, logind::Interaction::None, std::move(told));
  if (!lock) return halvo::fail(lock.error());

  // A hold dropped without its release still ends: its owner closes both.
  struct Held {
    std::once_flag once;
    std::shared_ptr<KeptLock> lock;
    std::unique_ptr<desktop::Inhibits> desktop;
  };
  auto held = std::make_shared<Held>();
  held->lock = *lock;
  held->desktop = desktop::Inhibits::take(display, kHoldWhy);
  Release release([held] {
    // Copies of the release share `held` and its flag, so only the first call lets go and later
    // ones do nothing.
    std::call_once(held->once, [&] {
      held->desktop.reset();
      held->lock->release();
    });
  });
  return LogindHold{std::move(release), std::move(*lock)};
}

}  // namespace zuvo
