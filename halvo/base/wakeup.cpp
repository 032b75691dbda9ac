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
// came or its time ran out: all mean look again. Any other failure (an address
// that is not the process's, an operation the kernel does not know) is a fault
// of this program, which can then neither wait nor wake: it ends, naming the call.
void futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const ::timespec* limit = nullptr) {
  if (::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, limit, nullptr, 0) >= 0) return;
  if (op == FUTEX_WAIT_PRIVATE && (errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT)) return;
  std::fprintf(stderr, "halvo: futex: %s\n", std::strerror(errno));
  std::abort();
}

}  // namespace

void Wakeup::set() {
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleeping) futex(state_, FUTEX_WAKE_PRIVATE, INT32_MAX);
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
  futex(state_, FUTEX_WAIT_PRIVATE, kSleeping, limit);
  return isSet();
}

}  // namespace halvo
