#pragma once
// The lid and sleep probes. They never fail outwardly: anything unexpected
// reads as "no".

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

}  // namespace zuvo
