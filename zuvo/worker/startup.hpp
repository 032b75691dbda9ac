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

}  // namespace zuvo
