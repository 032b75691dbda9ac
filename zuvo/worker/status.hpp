#pragma once
// The keep-awake worker's published state and the rule that derives its phase.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "halvo/wire/json.hpp"

namespace zuvo {

namespace phase {
inline constexpr std::string_view kAwake = "awake";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kStopping = "stopping";
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kNoLid = "nolid";
}  // namespace phase

namespace mode {
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kClosed = "closed";
}  // namespace mode

// Status is all that the app knows of the worker. Every key is always written,
// in the declared order; `armed` is internal and never written.
struct Status {
  bool on = false;
  std::string phase;
  std::string mode;
  bool display = false;
  std::int64_t minutes = 0;
  std::string until;
  bool lidClosed = false;
  bool sleepDisabled = false;
  bool hasLid = false;
  bool ruleInstalled = false;
  std::string since;
  std::string problem;
  bool remember = false;

  // The keep-awake measure of the current mode is in force: the hold in mode
  // "open", sleep seen disabled in mode "closed".
  bool armed = false;

  HALVO_JSON_FIELDS(Status, on, phase, mode, display, minutes, until, lidClosed, sleepDisabled, hasLid,
                    ruleInstalled, since, problem, remember)

  // Derives `phase` from the other fields; `stopping` is true while a helper is
  // still registered.
  void setPhase(bool stopping);
};

// A time of day as the user reads it: local, 24-hour, "09:05".
std::string clockTime(std::chrono::system_clock::time_point t);

}  // namespace zuvo
