#include "zuvo/worker/mac/helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/system_calls.hpp"
#include "halvo/base/text.hpp"
#include "zuvo/worker/helper_flag.hpp"
#include "zuvo/worker/mac/helper_process.hpp"
#include "zuvo/worker/mac/probes.hpp"
#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/problems.hpp"

namespace zuvo {

halvo::Result<void> pmset(const SystemTools& system, std::vector<std::string> args) {
  std::vector<std::string> all{"-n", std::string(tools::kPmset)};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  auto out = system.run(tools::kSudo, std::move(all), halvo::Collect::Combined);
  if (out.status) return {};
  return halvo::fail(halvo::wrapErrors("{} ({})", halvo::trimSpace(out.out), out.status.error()));
}


namespace {

constexpr auto kPoll = std::chrono::milliseconds(500);

// The helper's failure lines go to standard error whatever -quiet says: they
// are how the worker learns why the helper ended.
void complain(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

using Ending = HelperFlag::Ending;

// Every signal that would end the helper and can be caught without coming
// from a fault of its own: each ends it the way SIGTERM does, so sleep is
// always enabled again on its way out. SIGPIPE from a write of its own stays
// with the writing thread, where it only makes the write fail.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ})
    sigaddset(&set, sig);
#if defined(__linux__)
  for (int sig : {SIGPOLL, SIGSTKFLT, SIGPWR}) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigaddset(&set, sig);
#endif
  return set;
}

// Fires stop when one of the signals comes. The signals must be blocked on
// every thread before this starts, so that they wait for this one.
void stopOnSignals(const sigset_t& signals, halvo::Signal stop) {
  halvo::startTaskOrThrow([signals, stop] {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    stop.fire();
  });
}

// The read end of the worker's pipe, if the worker handed one on. Nothing the
// helper starts inherits it.
std::optional<int> parentPipe() {
  const char* v = std::getenv(kParentPipeVar);
  if (!v) return std::nullopt;
  std::string_view text(v);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(kParentPipeVar);
  if (ec != std::errc() || end != text.data() + text.size() || fd < 3) return std::nullopt;
  if (!halvo::setCloseOnExec(fd, "the worker's pipe")) return std::nullopt;
  return fd;
}

// Fires stop when the worker has ended: its pipe reads as ended once no
// process holds the write end, whether or not the worker has been reaped.
void stopWhenParentEnds(int fd, halvo::Signal stop) {
  halvo::startTaskOrThrow([fd, stop] {
    char buf[64];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    stop.fire();
  });
}

// Follows the lid every 500 ms until the flag file, the parent or a signal
// says to stop; returns how to end.
Ending followTheLid(const SystemTools& system, const HelperFlag& flag, pid_t parent, const halvo::Signal& stop) {
  halvo::Ticker ticker(kPoll);
  for (;;) {
    if (!ticker.next(stop)) return Ending::Quietly;
    if (auto ending = flag.ending()) return *ending;
    if (parent > 0 && !halvo::processAlive(parent)) return Ending::Quietly;
    bool closed = lid(system).closed;
    bool disabled = sleepDisabled(system);
    // With the lid closed the setting goes back to normal and the worker's hold
    // keeps idle sleep off; failures here are retried on the next pass.
    if (closed && disabled) (void)pmset(system, {"-a", "disablesleep", "0"});
    else if (!closed && !disabled) (void)pmset(system, {"-a", "disablesleep", "1"});
  }
}

// Enables sleep again if it is disabled, then orders sleep if asked to and
// the lid is closed (a lid closed since the last pass finds sleep still
// disabled, and the turn-off promised sleep all the same); returns the exit
// code.
int endHelper(const SystemTools& system, Ending ending) {
  if (sleepDisabled(system)) {
    if (auto r = pmset(system, {"-a", "disablesleep", "0"}); !r) {
      complain(fmt::format("could not enable sleep again: {}", r.error()));
      return 1;
    }
  }
  if (ending == Ending::SleepIfLidClosed && lid(system).closed) {
    if (auto r = pmset(system, {"sleepnow"}); !r) {
      complain(fmt::format("{}: {}", kMacSleepRefused, r.error()));
      return 1;
    }
  }
  return 0;
}

}  // namespace

int runHelper(const SystemTools& system, const std::string& flagFile, pid_t parent) {
  // Blocked before any thread exists, so every thread inherits the mask and the
  // signals wait for the one thread that takes them.
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  halvo::Signal stop;
  stopOnSignals(signals, stop);
  if (auto fd = parentPipe()) stopWhenParentEnds(*fd, stop);

  if (auto r = pmset(system, {"-a", "disablesleep", "1"}); !r) {
    complain(fmt::format("could not disable sleep: {}", r.error()));
    return 1;
  }
  return endHelper(system, followTheLid(system, HelperFlag(flagFile), parent, stop));
}

}  // namespace zuvo
