/*
 * Checks with real threads that one set() releases waits begun before or after it, and that a
 * timed wait without one runs out.
 */
#include "halvo/base/wakeup.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;

TEST(Wakeup, ASetEndsEveryWaitThenAndLater) {
  Wakeup early;
  early.set();
  early.wait();
  EXPECT_TRUE(early.waitFor(0ns)) << "set before the wait";

  Wakeup w;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; i++) waiters.emplace_back([&] { w.wait(); });
  std::thread timed([&] { EXPECT_TRUE(w.waitFor(1h)); });
  // May come before some threads wait; those find the word set and return without sleeping.
  w.set();
  for (auto& t : waiters) t.join();
  timed.join();
  EXPECT_TRUE(w.isSet());
  w.set();  // a second set changes nothing
  w.wait();
}

TEST(Wakeup, AWaitForRunsOutWithoutASet) {
  Wakeup w;
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.waitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 20ms);
  EXPECT_FALSE(w.isSet());
  // The wait that slept and ran out left kSleeping behind, so this set() makes a wake call that
  // reaches nobody.
  w.set();
  EXPECT_TRUE(w.waitFor(20ms));
}

}  // namespace
}  // namespace halvo
