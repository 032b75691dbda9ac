#pragma once
// The status record between the worker and the app: its keys in the order the
// worker writes them, and the names of its phases, modes, machines, of what
// closed-lid mode needs and of the kinds of holds, as they go over the wire. The worker writes and the
// app reads every one of them from here, so neither side can say a name the
// other does not know. Each kind of value has one table that pairs its
// enumerators with their names; a name that is in no table is not a value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zuvo::contract {

// Where the keep-awake switch is and what it is doing, derived by the worker
// from the rest of the record.
enum class Phase { Awake, Starting, Closed, Open, Stopping, Off, NoLid };
// Awake while the lid is open only, or even with it closed.
enum class Mode { Open, Closed };
// A Mac (or the simulated one), or a Linux machine through logind.
enum class Machine { Mac, Linux };
// What closed-lid mode needs before it can start: nothing (Granted), the
// user's password the first time (Asks), or it is not allowed on this machine
// at all (Refused).
enum class LidAccess { Granted, Asks, Refused };
// What a hold keeps the machine awake for: a command line that runs, or
// processes that live.
enum class HoldKind { Command, Process };

// An enumerator and its name on the wire.
template <typename Enum>
struct WireName {
  Enum value;
  std::string_view name;
};

inline constexpr std::array<WireName<Phase>, 7> kPhases{{
    {Phase::Awake, "awake"},
    {Phase::Starting, "starting"},
    {Phase::Closed, "closed"},
    {Phase::Open, "open"},
    {Phase::Stopping, "stopping"},
    {Phase::Off, "off"},
    {Phase::NoLid, "nolid"},
}};
inline constexpr std::array<WireName<Mode>, 2> kModes{{
    {Mode::Open, "open"},
    {Mode::Closed, "closed"},
}};
inline constexpr std::array<WireName<Machine>, 2> kMachines{{
    {Machine::Mac, "mac"},
    {Machine::Linux, "linux"},
}};
inline constexpr std::array<WireName<LidAccess>, 3> kLidAccesses{{
    {LidAccess::Granted, "granted"},
    {LidAccess::Asks, "asks"},
    {LidAccess::Refused, "refused"},
}};
inline constexpr std::array<WireName<HoldKind>, 2> kHoldKinds{{
    {HoldKind::Command, "command"},
    {HoldKind::Process, "process"},
}};

// The table of an enum, picked by its type.
constexpr std::span<const WireName<Phase>> wireNames(Phase) { return kPhases; }
constexpr std::span<const WireName<Mode>> wireNames(Mode) { return kModes; }
constexpr std::span<const WireName<Machine>> wireNames(Machine) { return kMachines; }
constexpr std::span<const WireName<LidAccess>> wireNames(LidAccess) { return kLidAccesses; }
constexpr std::span<const WireName<HoldKind>> wireNames(HoldKind) { return kHoldKinds; }

// The name of a value; every enumerator has one.
template <typename Enum>
constexpr std::string_view wireName(Enum value) {
  for (const WireName<Enum>& n : wireNames(Enum{}))
    if (n.value == value) return n.name;
  return {};
}

// The value a name stands for: exact, case and all; none for any other text.
template <typename Enum>
constexpr std::optional<Enum> fromWireName(std::string_view name) {
  for (const WireName<Enum>& n : wireNames(Enum{}))
    if (n.name == name) return n.value;
  return std::nullopt;
}

// Each table lists its enum's enumerators in their order, each under a name
// of its own.
template <typename Enum>
constexpr bool listsEachValueByItsOwnName() {
  const auto names = wireNames(Enum{});
  for (std::size_t i = 0; i < names.size(); ++i)
    if (static_cast<std::size_t>(names[i].value) != i || fromWireName<Enum>(names[i].name) != names[i].value)
      return false;
  return true;
}
static_assert(listsEachValueByItsOwnName<Phase>() && listsEachValueByItsOwnName<Mode>() &&
              listsEachValueByItsOwnName<Machine>() && listsEachValueByItsOwnName<LidAccess>() &&
              listsEachValueByItsOwnName<HoldKind>());

// The record's keys. Each is a string literal, so data() ends in a NUL.
namespace key {
inline constexpr std::string_view kOn = "on";
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kDisplay = "display";
inline constexpr std::string_view kMinutes = "minutes";
inline constexpr std::string_view kUntil = "until";
inline constexpr std::string_view kLidClosed = "lidClosed";
inline constexpr std::string_view kSleepDisabled = "sleepDisabled";
inline constexpr std::string_view kHasLid = "hasLid";
inline constexpr std::string_view kRuleInstalled = "ruleInstalled";
inline constexpr std::string_view kSince = "since";
inline constexpr std::string_view kProblem = "problem";
inline constexpr std::string_view kRemember = "remember";
inline constexpr std::string_view kMachine = "machine";
inline constexpr std::string_view kLidAccess = "lidAccess";
inline constexpr std::string_view kBatteryFloor = "batteryFloor";
inline constexpr std::string_view kBattery = "battery";
inline constexpr std::string_view kOnBattery = "onBattery";
// An array of the holds, in the order they were taken, each a record of the
// hold keys below.
inline constexpr std::string_view kHolds = "holds";
}  // namespace key

// Every key, in the order the worker writes them; each is always written.
inline constexpr std::array<std::string_view, 19> kStatusKeys{
    key::kOn, key::kPhase, key::kMode, key::kDisplay, key::kMinutes,
    key::kUntil, key::kLidClosed, key::kSleepDisabled, key::kHasLid, key::kRuleInstalled,
    key::kSince, key::kProblem, key::kRemember, key::kMachine, key::kLidAccess,
    key::kBatteryFloor, key::kBattery, key::kOnBattery, key::kHolds,
};

// A hold's keys, in the order the worker writes them; each is always written.
// The "hold" request's record has the same keys.
namespace hold_key {
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kKind = "kind";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kDisplay = "display";
inline constexpr std::string_view kSince = "since";
}  // namespace hold_key
inline constexpr std::array<std::string_view, 5> kHoldKeys{
    hold_key::kId, hold_key::kKind, hold_key::kDescription, hold_key::kDisplay, hold_key::kSince,
};
// A hold's id is 1 to this many bytes; its description, as the worker keeps
// it, at most this many characters.
inline constexpr std::size_t kMaxHoldIdBytes = 64;
inline constexpr std::size_t kMaxHoldDescription = 60;

// The battery floors a user can choose, in percent: 0 is "never".
inline constexpr std::array<int, 5> kBatteryFloors{0, 5, 10, 20, 50};
// The floor of a worker whose settings name none.
inline constexpr int kDefaultBatteryFloor = 10;
constexpr bool isBatteryFloor(std::int64_t percent) {
  for (int f : kBatteryFloors)
    if (f == percent) return true;
  return false;
}

}  // namespace zuvo::contract
