/*
 * Checks the system keeper against real time, with one timer short enough to fire and one stopped
 * long before it is due.
 */
#include "halvo/base/timekeeper.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPatience = 20s;

TEST(SystemTimekeeperTest, TimerFiresUnlessStopped) {
  SystemTimekeeper keeper;
  auto before = std::chrono::system_clock::now();
  EXPECT_GE(keeper.now(), before);

  Signal fired;
  auto alarm = keeper.after(1ms, [&] { fired.fire(); });
  ASSERT_TRUE(fired.waitFor(kPatience));
  // The callback has already run, so there is nothing left to stop.
  EXPECT_FALSE(alarm->stop());

  Signal never;
  auto stopped = keeper.after(1h, [&] { never.fire(); });
  EXPECT_TRUE(stopped->stop());
  EXPECT_FALSE(never.fired());
}

}  // namespace
}  // namespace halvo
