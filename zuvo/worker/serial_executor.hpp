#pragma once
// SerialExecutor runs jobs one at a time, in the order they were handed in.
// A job waiting for its turn holds no thread: the jobs run on one task at a
// time, started when a job comes to an idle executor and ending when none is
// left. A job handed in with a token and cancelled before its turn never runs;
// its `cancelled` runs instead, at once, on the thread that cancelled it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"

namespace zuvo {

class SerialExecutor : public std::enable_shared_from_this<SerialExecutor> {
 public:
  // The task that runs the jobs starts through startTask, which must not run
  // it on the calling thread.
  static std::shared_ptr<SerialExecutor> create(halvo::TaskStarter startTask);

  // Queues job and returns at once. Fails, running neither function, when the
  // executor is idle and no task can be started for it. Neither function may
  // throw; `cancelled` must not block.
  halvo::Result<void> submit(const halvo::CancelToken& token, std::function<void()> job,
                             std::function<void()> cancelled);
  // Queues fn and returns once it has run: for a caller on a task of its own,
  // never from inside a job. A caller that finds the executor idle runs the
  // jobs itself, its own and any queued behind it, so this needs no new task
  // and cannot fail. fn must not throw.
  void run(const std::function<void()>& fn);

 private:
  explicit SerialExecutor(halvo::TaskStarter startTask) : startTask_(std::move(startTask)) {}

  struct Job {
    std::function<void()> run;
    std::function<void()> cancelled;
    halvo::Subscription onCancel;
    bool queued = true;  // under mu_
  };

  void cancel(const std::shared_ptr<Job>& job);
  // Runs the queued jobs until none is left.
  void drain();

  const halvo::TaskStarter startTask_;
  std::mutex mu_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool draining_ = false;  // a thread runs the jobs
};

}  // namespace zuvo
