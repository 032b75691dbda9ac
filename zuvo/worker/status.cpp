/*
 * Turns what the worker learns of lid access, power and the switch into the fields the status
 * shows, and writes and checks its "HH:MM" times. setPhase reads the other fields, so it must be
 * called again after they change.
 */
#include "zuvo/worker/status.hpp"

#include <ctime>

#include <fmt/format.h>

namespace zuvo {

void Status::setPhase(bool stopping) {
  using contract::Phase;
  Phase p;
  // Lookup before `::` skips variables, so `mode::kClosed` is the namespace's constant although a
  // field is named `mode` too.
  if (on && mode != mode::kClosed) p = Phase::Awake;
  else if (on && !armed) p = Phase::Starting;
  else if (on) p = lidClosed ? Phase::Closed : Phase::Open;
  else if (!holds.empty()) p = Phase::Awake;
  else if (stopping) p = Phase::Stopping;
  else if (hasLid) p = Phase::Off;
  else p = Phase::NoLid;
  phase = contract::wireName(p);
}

void Status::setLidAccess(LidAccess access) {
  lidAccess = statusName(access);
  ruleInstalled = access == LidAccess::Granted;
}

void Status::setCharge(const Charge& charge) {
  battery = charge.battery;
  onBattery = charge.source == PowerSource::Battery;
}

// Without the `battery >= 0` test, -1 (no battery) would count as below the floor.
bool Status::atBatteryFloor() const { return onBattery && batteryFloor > 0 && battery >= 0 && battery <= batteryFloor; }

std::string clockTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

bool isClockTime(std::string_view text) {
  auto digits = [&](std::size_t at, int most) {
    char a = text[at], b = text[at + 1];
    return a >= '0' && a <= '9' && b >= '0' && b <= '9' && (a - '0') * 10 + (b - '0') <= most;
  };
  // The size is tested first because `digits` indexes the text unchecked.
  return text.size() == 5 && text[2] == ':' && digits(0, 23) && digits(3, 59);
}

}  // namespace zuvo
