#pragma once
// Wakeup is a one-shot wake for a thread that waits for it: set() once, by
// any thread, ends every wait then and later. A set() costs a system call
// only when its waiter is asleep, and a wait() only when it has to sleep; it
// never spins. That is what a thread waiting for one answer among many
// (a reply, a hand-over) needs on a busy machine, where a condition variable
// costs a second wake on the way out and a spinning wait takes the core from
// the thread that would answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace halvo {

class Wakeup {
 public:
  void set();
  bool isSet() const { return state_.load(std::memory_order_acquire) == kSet; }
  // Returns once set() has been called.
  void wait();
  // Returns once set() has been called (true) or the time has passed (false).
  bool waitFor(std::chrono::nanoseconds limit);

 private:
  bool sleep(const ::timespec* limit);
  static constexpr std::uint32_t kUnset = 0;
  static constexpr std::uint32_t kSet = 1;
  static constexpr std::uint32_t kSleeping = 2;  // unset, and the waiter sleeps or is about to
  std::atomic<std::uint32_t> state_ = kUnset;
};

}  // namespace halvo
