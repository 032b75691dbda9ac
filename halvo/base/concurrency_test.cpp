#include "halvo/base/concurrency.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace halvo {
namespace {

using namespace std::chrono_literals;

// Bound for waits that only run out when something is wrong.
constexpr Duration kPatience = 20s;

// The unit is picked by size, then trailing zeros go: 1500us is 1,500,000 ns, which lands in the
// millisecond branch with six fractional digits, and 500000 shrinks to .5. Duration::min() has no
// positive counterpart in 64 bits, so its row covers the negation that adds one before changing
// sign.
TEST(FormatDuration, PrintsAsGoDoes) {
  struct Case {
    Duration d;
    std::string text;
  };
  std::vector<Case> cases = {
      {0s, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {200ms, "200ms"},
      {1500us, "1.5ms"},
      {5s, "5s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {2h + 45min + 500ms, "2h45m0.5s"},
      {1s + 1ns, "1.000000001s"},
      {-5s, "-5s"},
      {-1500us, "-1.5ms"},
      {Duration::min(), "-2562047h47m16.854775808s"},
      {Duration::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.text) << c.d.count();
}

TEST(Signal, FiresOnceAndStaysFired) {
  Signal s;
  Signal copy = s;
  EXPECT_FALSE(s.fired());
  EXPECT_FALSE(s.waitFor(1ms));
  int calls = 0;
  auto sub = s.onFire([&] { calls++; });
  // This thread may reach wait() before or after the fire below; the predicate on the shared fired
  // flag lets it return in both orders.
  std::thread waiter([&] { copy.wait(); });
  EXPECT_TRUE(copy.fire());
  EXPECT_FALSE(s.fire());
  waiter.join();
  EXPECT_TRUE(s.fired());
  // A zero time-out still succeeds, because the flag is tested before the clock matters.
  EXPECT_TRUE(s.waitFor(0s));
  EXPECT_EQ(calls, 1);
  // Subscribing after the fact runs at once.
  auto late = s.onFire([&] { calls++; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(s == copy);
  EXPECT_FALSE(s == Signal());
}

TEST(Signal, ADroppedSubscriptionIsNotCalled) {
  Signal s;
  int calls = 0;
  {
    auto sub = s.onFire([&] { calls++; });
  }
  auto kept = s.onFire([&] { calls += 10; });
  auto reset = s.onFire([&] { calls += 100; });
  // Erases the callback from the shared state while the signal is still unfired, so only the +10
  // one is left to run.
  reset.reset();
  s.fire();
  EXPECT_EQ(calls, 10);
}

TEST(Signal, WaitAnyReportsTheFiredOneOrATimeOut) {
  std::vector<Signal> signals(3);
  EXPECT_EQ(waitAny(signals, Clock::now() + 5ms), std::nullopt);
  // The fire can land before waitAny's first scan, between the scan and its subscriptions, or
  // during the wait. In the middle case onFire runs the callback at once, so the event is not
  // lost.
  std::thread firer([&] { signals[2].fire(); });
  EXPECT_EQ(waitAny(signals, Clock::now() + kPatience), 2u);
  firer.join();
  signals[1].fire();
  EXPECT_EQ(waitAny(signals), 1u);  // the lowest fired one
}

TEST(Cancel, AChildIsCancelledWithItsParentAndNeverTheOtherWay) {
  CancelSource root;
  CancelSource child(root.token());
  CancelSource grandchild(child.token());
  CancelSource sibling(root.token());

  CancelToken none;
  EXPECT_FALSE(none.cancelled());
  EXPECT_EQ(none.err(), std::nullopt);
  EXPECT_FALSE(none.cancellable()) << "no source can reach it";
  EXPECT_TRUE(child.token().cancellable());

  sibling.cancel();
  EXPECT_TRUE(sibling.token().cancelled());
  EXPECT_FALSE(root.token().cancelled());
  EXPECT_FALSE(child.token().cancelled());

  Error why("the worker is ending");
  root.cancel(why);
  EXPECT_TRUE(child.token().done().waitFor(kPatience));
  EXPECT_TRUE(grandchild.token().done().waitFor(kPatience));
  // The parent's reason travels down.
  ASSERT_TRUE(grandchild.token().err());
  EXPECT_TRUE(grandchild.token().err()->is(why));
  ASSERT_TRUE(sibling.token().err());
  EXPECT_TRUE(sibling.token().err()->is(ErrTokenCancelled()));

  // A source made from a cancelled parent starts cancelled; a second cancel keeps the first reason.
  CancelSource late(root.token());
  EXPECT_TRUE(late.token().cancelled());
  root.cancel(Error("again"));
  EXPECT_TRUE(root.token().err()->is(why));
}

TEST(Cancel, ManyChildrenOfALongLivedParent) {
  CancelSource root;
  std::atomic<int> cancelled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        // Each pass subscribes to root and unsubscribes when req is destroyed, so four threads
        // insert into and erase from one callback map concurrently. Odd passes cancel: 100 of 200
        // per thread, 400 in all.
        CancelSource req(root.token());
        if (i % 2) req.cancel();
        if (req.token().cancelled()) cancelled++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cancelled.load(), 400);
  EXPECT_FALSE(root.token().cancelled());
}

TEST(WaitGroup, WaitsForEveryTask) {
  WaitGroup wg;
  EXPECT_TRUE(wg.waitFor(0s));
  Signal release;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; i++) {
    // Counted before the task starts; counting inside the task would let a waiter see zero before
    // any task had run.
    wg.add();
    startTaskOrThrow([&] {
      release.wait();
      finished++;
      wg.done();
    });
  }
  // All three tasks are held on release, so the count cannot drop below three here.
  EXPECT_FALSE(wg.waitFor(5ms));
  release.fire();
  EXPECT_TRUE(wg.waitFor(kPatience));
  EXPECT_EQ(finished.load(), 3);
  wg.wait();
}

TEST(Ticker, TicksUntilStopped) {
  Ticker t(1ms);
  Signal stop;
  for (int i = 0; i < 3; i++) EXPECT_TRUE(t.next(stop));
  stop.fire();
  EXPECT_FALSE(t.next(stop));
  // A stop that fires during a long wait ends it.
  Ticker slow(1h);
  Signal later;
  std::thread firer([&] { later.fire(); });
  // The next tick is an hour away, so a quick return can only come from the signal.
  EXPECT_FALSE(slow.next(later));
  firer.join();
}

TEST(Timer, RunsOnceUnlessStoppedFirst) {
  // Callbacks get copies of signals: a copy shares the event and outlives this frame.
  Signal ran;
  Timer fires(1ms, [ran] { ran.fire(); });
  EXPECT_TRUE(ran.waitFor(kPatience));
  // The timer's task fires its started signal before calling the function, so once ran is seen,
  // stop() finds the callback begun and returns false.
  EXPECT_FALSE(fires.stop());  // too late

  std::atomic<int> calls{0};
  {
    Timer stopped(1h, [&] { calls++; });
    EXPECT_TRUE(stopped.stop());
    // Only the call that fires the stopped signal can report true.
    EXPECT_FALSE(stopped.stop());
  }
  {
    Timer dropped(1h, [&] { calls++; });  // destroying it stops it
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(StartTask, TasksNeverWaitBehindOneAnother) {
  // Each task waits until every one has begun, so they only all finish when
  // they all run at once.
  constexpr int kTasks = 20;
  std::atomic<int> begun = 0;
  Signal all;
  WaitGroup finished;
  for (int i = 0; i < kTasks; i++) {
    finished.add();
    ASSERT_TRUE(startTask([&] {
      // Only the twentieth increment fires the signal. If a task were queued behind a blocked one,
      // the count would stay short of 20 until the waits ran out.
      if (++begun == kTasks) all.fire();
      all.waitFor(kPatience);
      finished.done();
    }));
  }
  ASSERT_TRUE(finished.waitFor(kPatience));
  EXPECT_TRUE(all.fired());
}

TEST(StartTask, BurstsRunAtOnceOnThreadsThatHaveJustFinished) {
  // Round after round, each as soon as the last has finished, so its tasks go
  // to threads still looking for work, to sleeping ones and to new ones: a
  // round that grows by one needs more than those looking. Every round's
  // tasks only finish when they all run at once.
  for (int round = 0; round < 200; round++) {
    int tasks = 1 + round % 24;
    std::atomic<int> begun = 0;
    Signal all;
    WaitGroup finished;
    for (int i = 0; i < tasks; i++) {
      finished.add();
      ASSERT_TRUE(startTask([&, tasks] {
        if (++begun == tasks) all.fire();
        all.waitFor(kPatience);
        finished.done();
      }));
    }
    ASSERT_TRUE(finished.waitFor(kPatience)) << "round " << round;
    ASSERT_TRUE(all.fired()) << "round " << round;
  }
}

TEST(StartTaskOrThrow, RunsOnAnotherThread) {
  Signal done;
  std::thread::id ran;
  startTaskOrThrow([done, &ran] {
    // Written before done fires; the signal's mutex orders this write ahead of the read that
    // follows the wait below.
    ran = std::this_thread::get_id();
    done.fire();
  });
  ASSERT_TRUE(done.waitFor(kPatience));
  EXPECT_NE(ran, std::this_thread::get_id());
}

}  // namespace
}  // namespace halvo
