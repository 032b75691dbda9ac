#pragma once
// The helper role: a second copy of the worker that keeps sleep disabled while
// closed-lid mode is wanted and always enables it again on its way out.

#include <sys/types.h>

#include <string>
#include <vector>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

// Runs /usr/bin/sudo -n /usr/bin/pmset ARGS. A failure reads as the collected
// output, then the runner's failure in brackets.
halvo::Result<void> pmset(const SystemTools& system, std::vector<std::string> args);

// The helper: disables sleep, then every 500 ms follows the lid until the flag
// file is gone (sleep is ordered if the lid is closed), says "handover", the
// parent is gone (its pipe ends, or, without one, the process is gone), or a
// signal that would end it comes. Every tool comes from `system`, the
// worker's own machine. Returns the exit code: 0, or 1 when sleep could not be
// disabled, enabled again or ordered.
int runHelper(const SystemTools& system, const std::string& flagFile, pid_t parent);

}  // namespace zuvo
