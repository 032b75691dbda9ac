#pragma once
// The lid-open hold on Linux: logind's idle:sleep lock in block mode and the
// desktop's own inhibits (desktop_inhibit.hpp). Neither outlives the worker:
// the lock is a descriptor that the kernel closes when the worker ends, and
// the inhibits end with their session-bus connection. No handle-lid-switch
// lock is taken, so, as on a Mac, closing the lid still puts the machine to
// sleep: logind's lid action does not wait for sleep locks by default.

#include <memory>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/linux/kept_lock.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// Why the hold's locks are there, as `systemd-inhibit --list` shows it.
inline constexpr const char* kHoldWhy = "Keeping the machine awake on request";

// A hold in place: its release, and its lock, which logind may let go of
// meanwhile and which is then taken again by itself (kept_lock.hpp).
struct LogindHold {
  Release release;
  std::shared_ptr<const KeptLock> lock;
};

// Takes the lock and the inhibits. A logind that cannot be reached or refuses
// fails the hold; the desktop's inhibits are taken where a service answers.
// The release closes the lock and releases the inhibits. `told` hears of
// each change of the lock's state.
halvo::Result<LogindHold> holdThroughLogind(DisplayChoice display, KeptLock::Told told);

}  // namespace zuvo
