/*
 * Reads the time from std::chrono::system_clock and wraps each Timer in an alarm that the caller
 * owns, so the Timer lives only as long as the returned pointer.
 */
#include "halvo/base/timekeeper.hpp"

namespace halvo {

namespace {

class TimerAlarm final : public Alarm {
 public:
  TimerAlarm(Duration delay, std::function<void()> fn) : timer_(delay, std::move(fn)) {}
  bool stop() override { return timer_.stop(); }

 private:
  Timer timer_;
};

}  // namespace

std::chrono::system_clock::time_point SystemTimekeeper::now() const { return std::chrono::system_clock::now(); }

std::unique_ptr<Alarm> SystemTimekeeper::after(Duration delay, std::function<void()> fn) {
  return std::make_unique<TimerAlarm>(delay, std::move(fn));
}

}  // namespace halvo
