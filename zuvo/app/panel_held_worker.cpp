/*
 * Stores a given status and problem, then announces both with one signal.
 */
#include "zuvo/app/panel_held_worker.hpp"

namespace zuvo::app {

void HeldPanelWorker::hold(std::optional<Status> status, std::optional<QString> problem) {
  status_ = std::move(status);
  problem_ = std::move(problem);
  emit changed();
}

}  // namespace zuvo::app
