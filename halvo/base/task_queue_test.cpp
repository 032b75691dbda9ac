#include "halvo/base/task_queue.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

using testing::eventually;
using testing::kPatience;

// A starter whose starts fail, the way pthread_create does, while failing is set.
struct SwitchedStarter {
  std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
  TaskStarter starter() const {
    return [failing = failing](std::function<void()> fn) -> Result<void> {
      if (*failing) return fail(Error::system("pthread_create", "", EAGAIN));
      return startTask(std::move(fn));
    };
  }
};

// Records the order in which tasks ran.
struct Ran {
  std::mutex mu;
  std::vector<int> order;
  WaitGroup all;
  std::function<void()> task(int n) {
    all.add();
    return [this, n] {
      {
        std::lock_guard lk(mu);
        order.push_back(n);
      }
      all.done();
    };
  }
  std::vector<int> taken() {
    std::lock_guard lk(mu);
    return order;
  }
};

TEST(TaskQueue, TasksBeyondTheLimitWaitAndRunInTheOrderTheyCame) {
  TaskQueue tasks(2);
  Signal release;
  WaitGroup blocking;
  for (int i = 0; i < 2; i++) {
    blocking.add();
    ASSERT_TRUE(tasks.submit([&] {
      release.wait();
      blocking.done();
    }));
  }
  Ran ran;
  for (int n = 1; n <= 5; n++) ASSERT_TRUE(tasks.submit(ran.task(n)));
  // Both tasks are taken, so nothing else can have run.
  EXPECT_TRUE(ran.taken().empty());
  release.fire();
  ASSERT_TRUE(ran.all.waitFor(kPatience));
  ASSERT_TRUE(blocking.waitFor(kPatience));
  EXPECT_EQ(ran.taken().size(), 5u);

  // With one task at a time, the order is the order of submission.
  TaskQueue single(1);
  Signal go;
  ASSERT_TRUE(single.submit([&] { go.wait(); }));
  Ran inOrder;
  for (int n = 1; n <= 5; n++) ASSERT_TRUE(single.submit(inOrder.task(n)));
  go.fire();
  ASSERT_TRUE(inOrder.all.waitFor(kPatience));
  EXPECT_EQ(inOrder.taken(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(TaskQueue, ATaskThatCannotStartWaitsForARunningOneOrFails) {
  SwitchedStarter start;
  TaskQueue tasks(4, start.starter());

  // Nothing runs that could take it: the submission fails and the task never runs.
  *start.failing = true;
  std::atomic<bool> dropped = false;
  auto refused = tasks.submit([&] { dropped = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "pthread_create: resource temporarily unavailable");

  // One task runs: later tasks that cannot start wait for it and run after it.
  *start.failing = false;
  Signal release;
  ASSERT_TRUE(tasks.submit([&] { release.wait(); }));
  *start.failing = true;
  Ran ran;
  for (int n = 1; n <= 3; n++) ASSERT_TRUE(tasks.submit(ran.task(n)));
  EXPECT_TRUE(ran.taken().empty());
  release.fire();
  ASSERT_TRUE(ran.all.waitFor(kPatience));
  EXPECT_EQ(ran.taken(), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(dropped);
}

TEST(TaskQueue, RunningHereHandsOffFirstAndThenTakesTheWaitingTasksOnTheSameThread) {
  TaskQueue tasks(2);
  Ran ran;
  Signal running, release;
  WaitGroup blocking;
  blocking.add();
  ASSERT_TRUE(tasks.submit([&] {
    running.fire();
    release.wait();
    blocking.done();
  }));
  // Taken by a task of its own (else this thread could take it below).
  ASSERT_TRUE(running.waitFor(kPatience));
  // One slot is left: the task runs on this thread, after the hand-off.
  const auto self = std::this_thread::get_id();
  std::vector<std::string> steps;
  Signal waitedTaken;
  auto here = tasks.runHere(
      {.run =
           [&] {
             steps.push_back("run");
             EXPECT_EQ(std::this_thread::get_id(), self);
             // At the limit now: these wait, and this thread takes them next.
             auto queued = tasks.runHere({.run = ran.task(1), .drop = nullptr}, [] () -> Result<void> {
               ADD_FAILURE() << "no hand-off at the limit";
               return {};
             });
             EXPECT_EQ(queued.value_or(TaskQueue::Placed::RanHere), TaskQueue::Placed::Waited);
             ASSERT_TRUE(tasks.submit(ran.task(2)));
           },
       .drop = nullptr},
      [&]() -> Result<void> {
        steps.push_back("hand-off");
        return {};
      });
  ASSERT_TRUE(here);
  EXPECT_EQ(*here, TaskQueue::Placed::RanHere);
  EXPECT_EQ(steps, (std::vector<std::string>{"hand-off", "run"}));
  EXPECT_EQ(ran.taken(), (std::vector<int>{1, 2}));
  release.fire();
  blocking.wait();
}

TEST(TaskQueue, AFailedHandOffLeavesTheTaskToARunningOneOrFails) {
  TaskQueue tasks(4);
  auto failing = []() -> Result<void> { return fail(Error::system("pthread_create", "", EAGAIN)); };
  // Nothing runs: the failure comes back and the task is dropped.
  bool ran = false;
  auto alone = tasks.runHere({.run = [&] { ran = true; }, .drop = nullptr}, failing);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().text(), "pthread_create: resource temporarily unavailable");
  EXPECT_FALSE(ran);

  // A task runs: it takes the task once it is done.
  Signal release;
  WaitGroup blocking;
  blocking.add();
  ASSERT_TRUE(tasks.submit([&] {
    release.wait();
    blocking.done();
  }));
  Ran later;
  auto waited = tasks.runHere({.run = later.task(7), .drop = nullptr}, failing);
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, TaskQueue::Placed::Waited);
  EXPECT_TRUE(later.taken().empty());
  release.fire();
  ASSERT_TRUE(later.all.waitFor(kPatience));
  EXPECT_EQ(later.taken(), (std::vector<int>{7}));
  blocking.wait();
}

TEST(TaskQueue, DroppingTakesTheWaitingTasksInOrderAndLeavesTheRunningOnes) {
  TaskQueue tasks(1);
  Signal release;
  Ran ran;
  ASSERT_TRUE(tasks.submit([&, task = ran.task(0)] {
    release.wait();
    task();
  }));
  std::vector<int> dropped;
  for (int n = 1; n <= 3; n++)
    ASSERT_TRUE(tasks.submit({.run = ran.task(n), .drop = [&dropped, n] { dropped.push_back(n); }}));
  ASSERT_TRUE(tasks.submit(ran.task(4)));  // without a drop: it just goes
  tasks.dropWaiting();
  EXPECT_EQ(dropped, (std::vector<int>{1, 2, 3}));

  // The running task ends as usual and finds nothing left to take; the queue
  // takes new tasks afterwards.
  release.fire();
  ASSERT_TRUE(tasks.submit(ran.task(5)));
  ASSERT_TRUE(eventually([&] { return ran.taken().size() == 2; }));
  EXPECT_EQ(ran.taken(), (std::vector<int>{0, 5}));
}

}  // namespace
}  // namespace halvo
