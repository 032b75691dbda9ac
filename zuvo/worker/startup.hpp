#pragma once
// The worker role from its runtime to its exit.

#include <memory>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/base/timekeeper.hpp"
#include "halvo/worker/worker.hpp"
#include "zuvo/worker/controller.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// The controller for a profile folder, ready to serve: its files in the
// folder, the first status from the probes and the settings file, a
// remembered switch turned on again, and the request handlers registered. Its
// tasks start through startTask.
std::shared_ptr<Controller> startController(std::shared_ptr<halvo::Worker> w, const std::string& folder,
                                            std::shared_ptr<Power> power,
                                            std::shared_ptr<halvo::Timekeeper> clock,
                                            halvo::TaskStarter startTask = halvo::startTask);

// Makes the runtime and the profile folder, logs `machine` (which machine the
// Power acts on, if it is worth a line), starts the controller and its lid
// watch, serves until the input ends and drops the hold. Returns the exit
// code: 0, or 1 without a profile folder.
int runWorker(halvo::WorkerOptions opts, std::shared_ptr<Power> power, std::string_view machine = {});

// The flag (without its dash) that makes the worker's program a repair run.
inline constexpr std::string_view kRepairFlag = "repair";

// The -repair run, made at every login: sleep left disabled by a helper that
// ended together with its worker (and the app, so no worker starts to mend
// it) is enabled again, then the run ends. Returns the exit code: 0 when
// there was nothing to do, when sleep was enabled again (said in a line on
// standard error) and when a helper still runs, which enables sleep itself;
// otherwise 1, with the reason in a line on standard error. Makes no folder
// and no file.
int runRepair(Power& power);

}  // namespace zuvo
