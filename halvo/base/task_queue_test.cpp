#include "halvo/base/task_queue.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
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
