#pragma once
// The hold: a caffeinate child that keeps the Mac from idle sleep for as long
// as it runs, and ends by itself when the worker ends.

#include "halvo/base/failures.hpp"
#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// Starts /usr/bin/caffeinate -i [-d] -w <this process's id> of `system`,
// without waiting for it. The returned release ends it: it kills the caffeinate process and
// reaps it.
halvo::Result<Release> holdAwake(const SystemTools& system, DisplayChoice display);

}  // namespace zuvo
