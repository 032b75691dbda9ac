/*
 * Stores both values before emitting changed(), so a directly connected slot reads the new pair.
 */
#include "zuvo/app/testing/held_panel_worker.hpp"

namespace zuvo::app::testing {

void HeldPanelWorker::hold(std::optional<Status> status, std::optional<QString> problem) {
  status_ = std::move(status);
  problem_ = std::move(problem);
  emit changed();
}

}  // namespace zuvo::app::testing
