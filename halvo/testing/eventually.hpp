#pragma once
// Waiting in tests for a condition rather than for a fixed time. Only the
// standard library, so every test binary can use it, the bridge's too (which
// sees nothing of halvo but its C header).

#include <chrono>
#include <thread>

namespace halvo::testing {

// Generous bound for anything a test waits for; reached only when something is wrong.
inline constexpr std::chrono::nanoseconds kPatience = std::chrono::seconds(20);

// Polls cond every `every` until it holds or `timeout` has passed; whether it
// held. The last look is at or after the deadline, so a loaded machine that
// wakes the poll late never turns a success into a failure.
template <class F>
bool eventually(F&& cond, std::chrono::nanoseconds timeout = kPatience,
                std::chrono::nanoseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (cond()) return true;
    if (late) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace halvo::testing
