/*
 * Checks the order, cancellation, task use and refused starts of SerialExecutor. A job blocked on
 * a Signal keeps the drainer busy, so whatever is queued behind it stays put until go fires. The
 * counts from CountedTasks then show how many tasks were started and when the last one has ended.
 * Record is written by the test's thread as well as the draining task, hence its mutex.
 */
#include "zuvo/worker/serial_executor.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "zuvo/worker/testing/counted_tasks.hpp"

namespace zuvo {
namespace {

using zuvo::testing::CountedTasks;

// What the jobs did, in order.
class Record {
 public:
  void add(std::string s) {
    std::lock_guard lk(mu_);
    seen_.push_back(std::move(s));
  }
  // Returns a copy, so the caller can compare it without the lock while a job may still add.
  std::vector<std::string> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(SerialExecutor, JobsRunOneAtATimeInOrderOnOneTaskAndACancelledOneNever) {
  CountedTasks tasks;
  auto ex = SerialExecutor::create(tasks.starter());
  Record record;
  halvo::Signal go;
  ASSERT_TRUE(ex->submit({}, [&] {
    go.wait();
    record.add("first");
  }, [&] { record.add("first cancelled"); }));
  halvo::CancelSource cancelLater, cancelledAlready;
  cancelledAlready.cancel();
  for (int i = 0; i < 100; i++) {
    // Job 10 gets a token cancelled later, job 20 one cancelled beforehand, and the other 98 a
    // default token.
    halvo::CancelToken token = i == 10 ? cancelLater.token() : i == 20 ? cancelledAlready.token() : halvo::CancelToken();
    ASSERT_TRUE(ex->submit(token, [&record, i] { record.add(std::to_string(i)); },
                           [&record, i] { record.add(std::to_string(i) + " cancelled"); }));
  }
  // Waiting for their turn, the jobs hold no task of their own.
  EXPECT_EQ(tasks.started(), 1);
  // Needs no waiting: the cancelled function ran inside submit, on this thread, while "first"
  // still blocks the drainer.
  EXPECT_EQ(record.seen(), std::vector<std::string>{"20 cancelled"});
  cancelLater.cancel();
  EXPECT_EQ(record.seen(), (std::vector<std::string>{"20 cancelled", "10 cancelled"}));

  go.fire();
  std::vector<std::string> want = {"20 cancelled", "10 cancelled", "first"};
  for (int i = 0; i < 100; i++)
    if (i != 10 && i != 20) want.push_back(std::to_string(i));
  // Once running() is 0 the drainer has ended and the record is final: two cancellations, "first"
  // and 98 numbers, 101 entries in all.
  ASSERT_TRUE(halvo::testing::eventually([&] { return tasks.running() == 0; }));
  EXPECT_EQ(record.seen(), want);
  EXPECT_EQ(tasks.started(), 1);

  // An idle executor starts its task again for the next job.
  ASSERT_TRUE(ex->submit({}, [&] { record.add("later"); }, [] {}));
  ASSERT_TRUE(halvo::testing::eventually([&] { return tasks.running() == 0; }));
  EXPECT_EQ(record.seen().back(), "later");
  EXPECT_EQ(tasks.started(), 2);
}

TEST(SerialExecutor, RunWaitsForItsTurnOrTakesTheTurnsItself) {
  CountedTasks tasks;
  auto ex = SerialExecutor::create(tasks.starter());
  Record record;
  // Idle: the caller runs its job, and needs no task for it.
  ex->run([&] { record.add("alone"); });
  EXPECT_EQ(tasks.started(), 0);

  halvo::Signal go;
  ASSERT_TRUE(ex->submit({}, [&] {
    go.wait();
    record.add("queued");
  }, [] {}));
  std::atomic<bool> ran{false};
  std::thread caller([&] {
    ex->run([&] { record.add("waited"); });
    ran = true;
  });
  // Holds whether or not the thread has reached run yet, since its job cannot pass the one waiting
  // on go.
  EXPECT_FALSE(ran.load());
  go.fire();
  caller.join();
  EXPECT_EQ(record.seen(), (std::vector<std::string>{"alone", "queued", "waited"}));
}

TEST(SerialExecutor, AJobForWhichNoTaskCanStartIsRefusedAndNeverRuns) {
  auto ex = SerialExecutor::create(
      [](std::function<void()>) -> halvo::Result<void> { return halvo::fail(halvo::Error("no threads left")); });
  bool ran = false;
  auto r = ex->submit({}, [&] { ran = true; }, [&] { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the request could not wait for its turn: no threads left");
  // Both functions set ran, so false shows that neither the job nor its cancelled function was
  // called.
  EXPECT_FALSE(ran);
  // The turns taken by callers themselves still run.
  ex->run([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zuvo
