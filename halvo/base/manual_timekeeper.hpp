#pragma once
// A clock that stands still until it is moved on, for tests of code that shows
// times and runs out timers.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "halvo/base/timekeeper.hpp"

namespace halvo {

// ManualTimekeeper moves only when advanced. Timers fire once the time reached
// their end; their callbacks run on the advancing thread, in the order of
// their ends, before the call returns, so a test knows they are done. Callbacks
// may start and stop timers of the same keeper.
class ManualTimekeeper final : public Timekeeper,
                               public std::enable_shared_from_this<ManualTimekeeper> {
 public:
  static std::shared_ptr<ManualTimekeeper> create(std::chrono::system_clock::time_point start);

  std::chrono::system_clock::time_point now() const override;
  std::unique_ptr<Alarm> after(Duration delay, std::function<void()> fn) override;

  // Moves the time on by d and runs the callbacks of the timers that fired.
  void advance(Duration d);
  // Moves the time on by d and hands back the callbacks of the timers that
  // fired instead of running them, as a real timer's task may run late: the
  // timers can no longer be stopped, and the test runs the callbacks when it
  // chooses.
  std::vector<std::function<void()>> advanceAndHold(Duration d);
  // How many timers are started and have neither fired nor been stopped.
  std::size_t pending() const;

 private:
  explicit ManualTimekeeper(std::chrono::system_clock::time_point start) : now_(start) {}
  bool stop(std::uint64_t id);

  class Pending;
  struct Entry {
    std::uint64_t id;
    std::function<void()> fn;
  };

  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::uint64_t lastId_ = 0;
  std::multimap<std::chrono::system_clock::time_point, Entry> timers_;
};

}  // namespace halvo
