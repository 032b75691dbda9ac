#pragma once
// The lid and sleep probes. They never fail outwardly: anything unexpected
// reads as "no".

#include <string_view>

#include "zuvo/worker/power.hpp"

namespace zuvo {

// Runs ioreg -r -k AppleClamshellState -d 4 and reads the clamshell line.
LidState lid();
LidState parseLid(std::string_view text);
// Runs pmset -g and reads its SleepDisabled line.
bool sleepDisabled();
bool parseSleepDisabled(std::string_view text);

}  // namespace zuvo
