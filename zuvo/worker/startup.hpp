#pragma once
// The worker role from its runtime to its exit.

#include <string>

#include "halvo/base/failures.hpp"
#include "halvo/worker/worker.hpp"

namespace zuvo {

inline constexpr const char* kVersion = "0.2.0";

// Makes the folder and any missing parents with permissions 0755.
halvo::Result<void> makeFolder(const std::string& path);

// Makes the runtime, the profile folder and the first status, turns a
// remembered switch on, serves until the input ends and drops the hold.
// Returns the exit code: 0, or 1 without a profile folder.
int runWorker(halvo::WorkerOptions opts);

}  // namespace zuvo
