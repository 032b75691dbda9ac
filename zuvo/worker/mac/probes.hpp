#pragma once
// The lid, sleep, charge and heat probes. They never fail outwardly: anything
// unexpected reads as "no" (for the charge: mains power without a battery; for
// the heat: no speed limit).

#include <optional>
#include <string_view>

#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// Runs ioreg -r -k AppleClamshellState -d 4 and reads the clamshell line.
LidState lid(const SystemTools& system);
LidState parseLid(std::string_view text);
// Runs pmset -g and reads its SleepDisabled line.
bool sleepDisabled(const SystemTools& system);
bool parseSleepDisabled(std::string_view text);
// Runs pmset -g batt and reads it.
Charge charge(const SystemTools& system);
// Reads pmset -g batt: the "Now drawing from" line and the internal
// battery's percentage. Output of another shape reads as mains and no battery.
Charge parseCharge(std::string_view text);
// Reads pmset -g therm: the CPU_Speed_Limit figure, the percentage of full
// speed the Mac allows itself; none where no such line is printed (the Mac is
// not held back, or does not tell).
std::optional<int> parseSpeedLimit(std::string_view text);
// Runs pmset -g therm and reads its CPU_Speed_Limit.
std::optional<int> speedLimit(const SystemTools& system);

}  // namespace zuvo
