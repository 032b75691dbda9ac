#include "halvo/base/wakeup.hpp"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace halvo {

namespace {

// A wait comes back early when the word has changed before it slept, a signal
// came or its time ran out: all mean look again. Any other failure of a wait
// (an address that is not the process's, an operation the kernel does not
// know) is a fault of this program, which can then not wait: it ends, naming
// the call.
void sleepOn(std::atomic<std::uint32_t>& word, std::uint32_t value, const ::timespec* limit) {
  if (::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, limit, nullptr, 0) >= 0)
    return;
  if (errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT) return;
  std::fprintf(stderr, "halvo: futex: %s\n", std::strerror(errno));
  std::abort();
}

// A waiter may see the word set, return and let its wakeup go before the
// wake below is made: the wake then reaches a word nobody waits on (or, once
// the memory has gone, fails), which wakes nobody, as it should. So its
// result tells nothing.
void wakeAllOn(std::atomic<std::uint32_t>& word) {
  (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
                  nullptr, 0);
}

}  // namespace

void Wakeup::set() {
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleeping) wakeAllOn(state_);
}

void Wakeup::wait() {
  while (!sleep(nullptr)) {
  }
}

bool Wakeup::waitFor(std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return isSet();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    ::timespec ts{
      .tv_sec = static_cast<time_t>(secs.count()),
      .tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - secs).count()),
    };
    if (sleep(&ts)) return true;
  }
}

// Sleeps until set() or, with a limit, at most that long; true once set.
bool Wakeup::sleep(const ::timespec* limit) {
  std::uint32_t seen = kUnset;
  if (!state_.compare_exchange_strong(seen, kSleeping, std::memory_order_acq_rel) && seen == kSet) return true;
  sleepOn(state_, kSleeping, limit);
  return isSet();
}

}  // namespace halvo
