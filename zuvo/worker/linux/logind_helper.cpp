#include "zuvo/worker/linux/logind_helper.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "zuvo/worker/helper_flag.hpp"
#include "halvo/base/system_calls.hpp"
#include "zuvo/worker/linux/kept_lock.hpp"
#include "zuvo/worker/linux/logind.hpp"
#include "zuvo/worker/linux/upower_lid.hpp"
#include "zuvo/worker/problems.hpp"

namespace zuvo {

namespace {

constexpr int kPollMs = 500;

// Failure lines go to standard error whatever -quiet says: they are how the
// worker learns why the helper ended.
void complain(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

using Ending = HelperFlag::Ending;

bool stdinIsPipe() {
  auto st = halvo::statFd(STDIN_FILENO, "standard input");
  return st && S_ISFIFO(st->st_mode);
}

// True when the worker's pipe has ended (reading what may come).
bool parentPipeEnded() {
  char buf[64];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
}

// Reads the flag file every 500 ms, and at once when the worker's pipe stirs,
// until it gives a verdict or the worker is gone.
Ending waitForTheEnd(const HelperFlag& flag, pid_t parent) {
  const bool piped = stdinIsPipe();
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = piped ? ::poll(&in, 1, kPollMs) : ::poll(nullptr, 0, kPollMs);
    if (ready > 0 && parentPipeEnded()) return Ending::Quietly;
    if (auto ending = flag.ending()) return *ending;
    if (!piped && parent > 0 && !halvo::processAlive(parent)) return Ending::Quietly;
  }
}

// Asks logind to suspend when the lid is closed; returns the exit code.
int suspendIfClosed() {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) {
    complain(fmt::format("{}: {}", kLinuxSleepRefused, system.error()));
    return 1;
  }
  if (!upower::readLid(*system).closed) return 0;
  if (auto r = logind::suspend(*system); !r) {
    complain(fmt::format("{}: {}", kLinuxSleepRefused, r.error()));
    return 1;
  }
  return 0;
}

}  // namespace

int runLogindHelper(const std::string& flagFile, pid_t parent) {
  // A worker that cannot read these lines has gone, which the wait below sees.
  auto tell = [](LockState state) {
    if (state == LockState::None) return;
    std::string line(state == LockState::Held ? kHeldLine : kLostLine);
    (void)halvo::writeAll(STDOUT_FILENO, line + "\n");
  };
  // logind asks polkit for this lock, and may ask again when it is taken
  // again: where polkit asks for a password, its agent asks the user.
  auto lock = KeptLock::take(logind::kLidLock, kLidHoldWhy, logind::Interaction::Allowed, tell);
  if (!lock) {
    complain(fmt::format("could not disable sleep: {}", lock.error()));
    return 1;
  }
  Ending ending = waitForTheEnd(HelperFlag(flagFile), parent);
  // Let go first, so that nothing of ours stands in the suspend's way.
  (*lock)->release();
  return ending == Ending::SleepIfLidClosed ? suspendIfClosed() : 0;
}

}  // namespace zuvo
