#pragma once
// The keep-awake worker's published state and the rule that derives its phase.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "halvo/wire/json.hpp"
#include "zuvo/worker/power.hpp"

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
  bool ruleInstalled = false;  // exactly when lidAccess is "granted"
  std::string since;
  std::string problem;
  bool remember = false;
  std::string machine;    // "mac" or "linux": which machine the worker acts on
  std::string lidAccess;  // "granted", "asks" or "refused": what closed-lid mode needs

  // The keep-awake measure of the current mode is in force: the hold in mode
  // "open", sleep seen disabled in mode "closed".
  bool armed = false;

  HALVO_JSON_FIELDS(Status, on, phase, mode, display, minutes, until, lidClosed, sleepDisabled, hasLid,
                    ruleInstalled, since, problem, remember, machine, lidAccess)

  // Derives `phase` from the other fields; `stopping` is true while a helper is
  // still registered.
  void setPhase(bool stopping);
  // Shows what closed-lid mode needs: `lidAccess`, and `ruleInstalled` true
  // exactly when it is granted.
  void setLidAccess(LidAccess access);
};

// The status's names of a machine and of what closed-lid mode needs.
std::string_view statusName(Machine machine);
std::string_view statusName(LidAccess access);

// A time of day as the user reads it: local, 24-hour, "09:05".
std::string clockTime(std::chrono::system_clock::time_point t);

}  // namespace zuvo
