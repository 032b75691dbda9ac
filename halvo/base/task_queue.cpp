#include "halvo/base/task_queue.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace halvo {

struct TaskQueue::Shared {
  std::size_t limit;
  TaskStarter start;

  std::mutex mu;
  std::deque<std::function<void()>> waiting;
  std::size_t running = 0;

  // The body of every task: runs waiting work until there is none left.
  void runWaiting() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lk(mu);
        if (waiting.empty()) {
          running--;
          return;
        }
        next = std::move(waiting.front());
        waiting.pop_front();
      }
      next();
    }
  }
};

TaskQueue::TaskQueue(std::size_t limit, TaskStarter start)
    : shared_(std::make_shared<Shared>(std::max<std::size_t>(limit, 1), std::move(start))) {}

Result<void> TaskQueue::submit(std::function<void()> fn) {
  auto& s = *shared_;
  // The start happens under the lock, so no other submit or ending task ever
  // sees a task counted that may yet fail to start: waiting work always has a
  // running task that will take it.
  std::lock_guard lk(s.mu);
  if (s.running < s.limit) {
    if (auto started = s.start([shared = shared_] { shared->runWaiting(); }); started) {
      s.running++;
    } else if (s.running == 0) {
      return fail(started.error());
    }
  }
  s.waiting.push_back(std::move(fn));
  return {};
}

}  // namespace halvo
