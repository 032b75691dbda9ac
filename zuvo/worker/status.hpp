#pragma once
// The keep-awake worker's published state and the rule that derives its phase.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "halvo/wire/json.hpp"
#include "zuvo/contract/status_contract.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// The names of the phases and modes as the status holds them, from the
// contract's tables.
namespace phase {
inline constexpr std::string_view kAwake = contract::wireName(contract::Phase::Awake);
inline constexpr std::string_view kStarting = contract::wireName(contract::Phase::Starting);
inline constexpr std::string_view kClosed = contract::wireName(contract::Phase::Closed);
inline constexpr std::string_view kOpen = contract::wireName(contract::Phase::Open);
inline constexpr std::string_view kStopping = contract::wireName(contract::Phase::Stopping);
inline constexpr std::string_view kOff = contract::wireName(contract::Phase::Off);
inline constexpr std::string_view kNoLid = contract::wireName(contract::Phase::NoLid);
}  // namespace phase

namespace mode {
inline constexpr std::string_view kOpen = contract::wireName(contract::Mode::Open);
inline constexpr std::string_view kClosed = contract::wireName(contract::Mode::Closed);
}  // namespace mode

// A hold: something beside the switch that keeps the machine awake (the lid
// open only) while it exists, a command that runs or processes that live. The
// "hold" request's record, and one entry of the status's holds.
struct Hold {
  std::string id;           // 1 to 64 bytes, chosen by whoever takes the hold
  std::string kind;         // "command" or "process"
  std::string description;  // what it waits for, at most 60 characters
  bool display = false;     // keep the display on as well
  std::string since;        // local time it was taken, as the status's since

  bool operator==(const Hold&) const = default;

  static auto jsonFields() {
    namespace key = contract::hold_key;
    using halvo::json::field;
    return std::make_tuple(field(key::kId.data(), &Hold::id), field(key::kKind.data(), &Hold::kind),
                           field(key::kDescription.data(), &Hold::description),
                           field(key::kDisplay.data(), &Hold::display), field(key::kSince.data(), &Hold::since));
  }
};

// Status is all that the app knows of the worker. Every key is always written,
// by the contract's name and in its order; `armed` is internal and never written.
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
  std::int64_t batteryFloor = contract::kDefaultBatteryFloor;  // percent; 0: never
  std::int64_t battery = -1;  // percent; -1 where there is no battery
  bool onBattery = false;     // drawing from the battery (a UPS counts as mains)
  // The holds, in the order they were taken. With holds and the switch off
  // the status shows phase "awake" in mode "open" (the lid-open hold they
  // keep), while the controller keeps the switch's own mode.
  std::vector<Hold> holds;

  // The keep-awake measure of the current mode is in force: the hold in mode
  // "open", the helper holding the machine in mode "closed".
  bool armed = false;

  static auto jsonFields() {
    namespace key = contract::key;
    using halvo::json::field;
    return std::make_tuple(
        field(key::kOn.data(), &Status::on), field(key::kPhase.data(), &Status::phase),
        field(key::kMode.data(), &Status::mode), field(key::kDisplay.data(), &Status::display),
        field(key::kMinutes.data(), &Status::minutes), field(key::kUntil.data(), &Status::until),
        field(key::kLidClosed.data(), &Status::lidClosed), field(key::kSleepDisabled.data(), &Status::sleepDisabled),
        field(key::kHasLid.data(), &Status::hasLid), field(key::kRuleInstalled.data(), &Status::ruleInstalled),
        field(key::kSince.data(), &Status::since), field(key::kProblem.data(), &Status::problem),
        field(key::kRemember.data(), &Status::remember), field(key::kMachine.data(), &Status::machine),
        field(key::kLidAccess.data(), &Status::lidAccess), field(key::kBatteryFloor.data(), &Status::batteryFloor),
        field(key::kBattery.data(), &Status::battery), field(key::kOnBattery.data(), &Status::onBattery),
        field(key::kHolds.data(), &Status::holds));
  }

  // Derives `phase` from the other fields; `stopping` is true while a helper is
  // still registered. With the switch off, holds show "awake" before anything.
  void setPhase(bool stopping);
  // Shows what closed-lid mode needs: `lidAccess`, and `ruleInstalled` true
  // exactly when it is granted.
  void setLidAccess(LidAccess access);
  // Shows the power source and the charge.
  void setCharge(const Charge& charge);
  // On battery with the charge at or below a floor that is not "never".
  bool atBatteryFloor() const;
  // The machine is kept awake, or on its way to it: the switch is on or a
  // hold exists.
  bool keptAwake() const { return on || !holds.empty(); }
};

// The status's names of a machine and of what closed-lid mode needs.
constexpr std::string_view statusName(Machine machine) { return contract::wireName(machine); }
constexpr std::string_view statusName(LidAccess access) { return contract::wireName(access); }

// A time of day as the user reads it: local, 24-hour, "09:05".
std::string clockTime(std::chrono::system_clock::time_point t);
// Whether a text is such a time of day.
bool isClockTime(std::string_view text);

}  // namespace zuvo
