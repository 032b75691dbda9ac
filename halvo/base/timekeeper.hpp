#pragma once
// The time of day and one-shot timers, behind one interface, so that code that
// shows times and runs out timers can be driven by a clock a test moves on.

#include <chrono>
#include <functional>
#include <memory>

#include "halvo/base/concurrency.hpp"

namespace halvo {

// Alarm is one started timer. Destroying it stops it.
class Alarm {
 public:
  virtual ~Alarm() = default;
  // True when the call stopped the timer before it fired. A timer that has
  // fired still runs its callback.
  virtual bool stop() = 0;
};

// Timekeeper tells the time of day and starts timers.
class Timekeeper {
 public:
  virtual ~Timekeeper() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Calls fn once, after delay, unless the returned alarm is stopped first.
  virtual std::unique_ptr<Alarm> after(Duration delay, std::function<void()> fn) = 0;
};

// SystemTimekeeper is the system's clock; each timer's callback runs on a task
// of its own (halvo::Timer).
class SystemTimekeeper final : public Timekeeper {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::unique_ptr<Alarm> after(Duration delay, std::function<void()> fn) override;
};

}  // namespace halvo
