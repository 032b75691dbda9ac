#include "zuvo/worker/status.hpp"

#include <ctime>

#include <fmt/format.h>

namespace zuvo {

void Status::setPhase(bool stopping) {
  std::string_view p;
  if (on && mode != mode::kClosed) p = phase::kAwake;
  else if (on && !armed) p = phase::kStarting;
  else if (on) p = lidClosed ? phase::kClosed : phase::kOpen;
  else if (stopping) p = phase::kStopping;
  else if (hasLid) p = phase::kOff;
  else p = phase::kNoLid;
  phase = p;
}

void Status::setLidAccess(LidAccess access) {
  lidAccess = statusName(access);
  ruleInstalled = access == LidAccess::Granted;
}

std::string_view statusName(Machine machine) { return machine == Machine::Linux ? "linux" : "mac"; }

std::string_view statusName(LidAccess access) {
  switch (access) {
    case LidAccess::Granted:
      return "granted";
    case LidAccess::Asks:
      return "asks";
    case LidAccess::Refused:
      return "refused";
  }
  return "asks";
}

std::string clockTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace zuvo
