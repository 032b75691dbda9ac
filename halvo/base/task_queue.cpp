#include "halvo/base/task_queue.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace halvo {

struct TaskQueue::Shared {
  std::size_t limit;
  TaskStarter start;

  std::mutex mu;
  std::deque<Task> waiting;
  std::size_t running = 0;
  // Tasks started that have not yet looked for work: as many tasks at the
  // front of `waiting` are theirs to take, not waiting for a free task.
  std::size_t claimed = 0;

  // The body of every task: runs waiting work until there is none left. A
  // fresh task is one started for the work: it has a claim to give back.
  enum class Fresh { Yes, No };
  void runWaiting(Fresh started) {
    bool fresh = started == Fresh::Yes;
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lk(mu);
        if (fresh) claimed--;
        fresh = false;
        if (waiting.empty()) {
          running--;
          return;
        }
        next = std::move(waiting.front().run);
        waiting.pop_front();
      }
      next();
    }
  }
};

TaskQueue::TaskQueue(std::size_t limit, TaskStarter start)
    : shared_(std::make_shared<Shared>(std::max<std::size_t>(limit, 1), std::move(start))) {}

Result<void> TaskQueue::submit(Task task) {
  auto& s = *shared_;
  // The start happens under the lock, so no other submit or ending task ever
  // sees a task counted that may yet fail to start: waiting work always has a
  // running task that will take it.
  std::lock_guard lk(s.mu);
  if (s.running < s.limit) {
    if (auto started = s.start([shared = shared_] { shared->runWaiting(Shared::Fresh::Yes); }); started) {
      s.running++;
      s.claimed++;
    } else if (s.running == 0) {
      return fail(started.error());
    }
  }
  s.waiting.push_back(std::move(task));
  return {};
}

Result<TaskQueue::Placed> TaskQueue::runHere(Task task, const std::function<Result<void>()>& handOff) {
  auto& s = *shared_;
  {
    std::lock_guard lk(s.mu);
    if (s.running >= s.limit) {
      s.waiting.push_back(std::move(task));
      return Placed::Waited;
    }
    // Counted before handOff, which runs without the lock: the slot is this
    // thread's from here on.
    s.running++;
  }
  if (auto handed = handOff(); !handed) {
    std::lock_guard lk(s.mu);
    s.running--;
    if (s.running == 0) return fail(handed.error());
    s.waiting.push_back(std::move(task));
    return Placed::Waited;
  }
  task.run();
  task = {};
  s.runWaiting(Shared::Fresh::No);
  return Placed::RanHere;
}

void TaskQueue::dropWaiting() {
  auto& s = *shared_;
  std::deque<Task> dropped;
  {
    std::lock_guard lk(s.mu);
    auto first = s.waiting.begin() + static_cast<std::ptrdiff_t>(std::min(s.claimed, s.waiting.size()));
    dropped.assign(std::make_move_iterator(first), std::make_move_iterator(s.waiting.end()));
    s.waiting.erase(first, s.waiting.end());
  }
  for (auto& task : dropped)
    if (task.drop) task.drop();
}

}  // namespace halvo
