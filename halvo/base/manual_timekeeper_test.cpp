/*
 * Checks which timers of the manual clock fire as it advances, in what order, and what stopping,
 * dropping or holding them does. Callbacks append a name to ran_, and the tests read the order of
 * the runs from it. All of it happens on the test's own thread, so no test sleeps.
 */
#include "halvo/base/manual_timekeeper.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;

class ManualTimekeeperTest : public ::testing::Test {
 protected:
  std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  std::shared_ptr<ManualTimekeeper> keeper_ = ManualTimekeeper::create(start_);
  std::vector<std::string> ran_;

  // The caller must keep the returned alarm: its destructor stops the timer.
  std::unique_ptr<Alarm> note(Duration delay, std::string name) {
    return keeper_->after(delay, [this, name] { ran_.push_back(name); });
  }
};

TEST_F(ManualTimekeeperTest, FiresInOrderOfTheirEndsWhenTheTimeComes) {
  auto b = note(2min, "b");
  auto a = note(1min, "a");
  auto c = note(3min, "c");
  keeper_->advance(59s);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(keeper_->now(), start_ + 59s);
  // 59 s and 61 s make 2 min, and a timer whose end equals the new time is due.
  keeper_->advance(61s);  // exactly at b's end
  EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keeper_->pending(), 1u);
  EXPECT_FALSE(a->stop());
  EXPECT_TRUE(c->stop());
  keeper_->advance(1h);
  EXPECT_EQ(ran_.size(), 2u);
}

TEST_F(ManualTimekeeperTest, DroppedAlarmStopsItsTimer) {
  note(1min, "dropped");
  keeper_->advance(1h);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(keeper_->pending(), 0u);
}

TEST_F(ManualTimekeeperTest, HeldCallbacksRunWhenTheTestChooses) {
  auto a = note(1min, "a");
  auto held = keeper_->advanceAndHold(1min);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_FALSE(a->stop());  // fired: too late to stop
  EXPECT_TRUE(ran_.empty());
  held[0]();
  EXPECT_EQ(ran_, std::vector<std::string>{"a"});
}

TEST_F(ManualTimekeeperTest, CallbacksMayStartTimers) {
  std::unique_ptr<Alarm> next, now;
  auto first = keeper_->after(1min, [&] {
    ran_.push_back("first");
    next = note(1min, "next");
    // Ends at the present time, so the next round inside the same advance() fires it, while "next"
    // waits for another minute.
    now = note(0s, "now");
  });
  keeper_->advance(1min);
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "now"}));
  keeper_->advance(1min);
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "now", "next"}));
}

}  // namespace
}  // namespace halvo
