#pragma once
// Starts tasks as production does (halvo::startTask), counting those started
// and those still running, so a test can tell how many tasks a component
// needed and wait until each has ended.

#include <atomic>
#include <functional>
#include <memory>

#include "halvo/base/concurrency.hpp"

namespace zuvo::testing {

class CountedTasks {
 public:
  // Copies count into the same totals, and may outlive this object.
  halvo::TaskStarter starter() const {
    return [started = started_, running = running_](std::function<void()> fn) {
      ++*started;
      ++*running;
      auto r = halvo::startTask([running, fn = std::move(fn)] {
        fn();
        --*running;
      });
      if (!r) --*running;
      return r;
    };
  }
  int started() const { return *started_; }
  int running() const { return *running_; }

 private:
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace zuvo::testing
