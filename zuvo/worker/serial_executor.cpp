/*
 * Runs queued jobs in order on whichever thread currently drains. submit and run both append to
 * queue_ under mu_; the one that finds draining_ false sets it and provides the drainer, a new
 * task for submit or the calling thread for run. drain takes jobs off the front until the queue is
 * empty, and cancel may take one out earlier; the job's queued flag, changed under mu_, lets just
 * one of the two have it.
 */
#include "zuvo/worker/serial_executor.hpp"

#include <algorithm>
#include <utility>

namespace zuvo {

std::shared_ptr<SerialExecutor> SerialExecutor::create(halvo::TaskStarter startTask) {
  return std::shared_ptr<SerialExecutor>(new SerialExecutor(std::move(startTask)));
}

halvo::Result<void> SerialExecutor::submit(const halvo::CancelToken& token, std::function<void()> job,
                                           std::function<void()> cancelled) {
  auto j = std::make_shared<Job>();
  j->run = std::move(job);
  j->cancelled = std::move(cancelled);
  {
    std::lock_guard lk(mu_);
    if (!draining_) {
      // The task waits for mu_ before it takes the first job.
      auto started = startTask_([self = shared_from_this()] { self->drain(); });
      // Returns before the push and with draining_ still false, so nothing is left queued and a
      // later call tries again.
      if (!started) return halvo::fail(halvo::wrapErrors("the request could not wait for its turn: {}", started.error()));
      draining_ = true;
    }
    queue_.push_back(j);
  }
  // Outside the lock: a token cancelled already calls back at once.
  auto sub = token.done().onFire([self = weak_from_this(), weak = std::weak_ptr<Job>(j)] {
    // Weak references keep a long-lived token from holding the executor or a finished job alive.
    auto s = self.lock();
    auto job = weak.lock();
    if (s && job) s->cancel(job);
  });
  std::lock_guard lk(mu_);
  // A job that has had its turn no longer listens.
  if (j->queued) j->onCancel = std::move(sub);
  return {};
}

void SerialExecutor::run(const std::function<void()>& fn) {
  halvo::Signal done;
  auto j = std::make_shared<Job>();
  j->run = [&] {
    fn();
    done.fire();
  };
  bool drainHere = false;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(j);
    drainHere = !std::exchange(draining_, true);
  }
  if (drainHere) drain();
  done.wait();
}

void SerialExecutor::cancel(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lk(mu_);
    if (!job->queued) return;
    job->queued = false;
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
  }
  // Called with mu_ released, so the callback may itself submit without deadlocking.
  job->cancelled();
}

void SerialExecutor::drain() {
  for (;;) {
    std::shared_ptr<Job> j;
    halvo::Subscription listening;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) {
        // Cleared under the same lock that saw the queue empty; otherwise a job pushed in between
        // would rely on a drainer that is already leaving.
        draining_ = false;
        return;
      }
      j = std::move(queue_.front());
      queue_.pop_front();
      j->queued = false;
      listening = std::move(j->onCancel);
    }
    listening.reset();
    j->run();
  }
}

}  // namespace zuvo
