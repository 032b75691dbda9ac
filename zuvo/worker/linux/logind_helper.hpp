#pragma once
// The helper role on Linux: a second copy of the worker that holds logind's
// handle-lid-switch and sleep lock in block mode while the flag file says
// closed-lid mode is wanted, so logind's own lid action does not put the
// machine to sleep. The lock is a descriptor of the helper's, so it ends with
// the helper however the helper ends.
//
// The worker is its parent: the helper's standard input is the read end of a
// pipe only the worker writes to, which reads as ended once the worker is gone.
// The helper says "held" on its standard output once the lock is in place,
// "lost" when logind lets go of it and "held" again once it is taken again
// (kept_lock.hpp), and its failures on its standard error, as the Mac's
// helper does.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zuvo {

// Why the helper's lock is there, as `systemd-inhibit --list` shows it.
inline constexpr const char* kLidHoldWhy = "Keeping the machine awake with the lid closed";
// The lines the helper writes once its lock is held, and when it is lost.
inline constexpr std::string_view kHeldLine = "held";
inline constexpr std::string_view kLostLine = "lost";

// Takes the lock, then every 500 ms reads the flag file until it is gone (then,
// with the lid closed, asks logind to suspend once the lock is let go), says
// "handover", or the worker is gone (its pipe ends, or, without one, its
// process). Returns the exit code: 0, or 1 when the lock could not be taken or
// the suspend was refused.
int runLogindHelper(const std::string& flagFile, pid_t parent);

}  // namespace zuvo
