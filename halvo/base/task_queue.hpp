#pragma once
// TaskQueue runs tasks side by side, at most a fixed number at once; the others
// wait in the order they came and start as running ones end.

#include <cstddef>
#include <functional>
#include <memory>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"

namespace halvo {

// TaskQueue guarantees that submit never blocks, that queued tasks run in the
// order they were submitted, and that a submitted task runs, or is dropped by
// dropWaiting, unless submit reported a failure. A task that ends takes the
// next waiting one on the same thread, so a full queue starts no new threads.
// Tasks may outlive the queue.
class TaskQueue {
 public:
  // A task, and what is done instead when it is dropped while it waits.
  struct Task {
    std::function<void()> run;
    std::function<void()> drop;  // may be empty
  };

  // start must not run the task on the calling thread: it is called with the
  // queue's lock held.
  explicit TaskQueue(std::size_t limit, TaskStarter start = startTask);

  // Runs the task on a task of its own when fewer than the limit run, else
  // queues it. When a new task cannot be started, it waits for a running task
  // to take it; only when none runs does it fail, and the task is dropped
  // without running or its drop being called. Neither function may throw.
  Result<void> submit(Task task);
  Result<void> submit(std::function<void()> fn) { return submit(Task{std::move(fn), nullptr}); }

  // Where runHere put its task.
  enum class Placed { RanHere, Waited };
  // For a caller that would rather run the task itself than wake a task for
  // it: when fewer than the limit run, calls handOff, which starts elsewhere
  // what the calling thread was doing, and then runs the task, and after it
  // any that wait, on the calling thread, before it returns RanHere. At the
  // limit the task waits (Waited), and so it does when handOff fails while
  // another task runs; when handOff fails and none runs, the task is dropped
  // and the failure returned. Neither function may throw.
  Result<Placed> runHere(Task task, const std::function<Result<void>()>& handOff);

  // Takes every waiting task out of the queue and calls its drop, on this
  // thread, in the order they came. Running tasks go on.
  void dropWaiting();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace halvo
