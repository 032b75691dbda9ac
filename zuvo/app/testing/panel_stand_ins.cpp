/*
 * Announces a new answer only when it differs from the stored one.
 */
#include "zuvo/app/testing/panel_stand_ins.hpp"

namespace zuvo::app::testing {

void UpdatesStandIn::setCanCheckForUpdates(bool can) {
  if (can == canCheck_) return;
  canCheck_ = can;
  emit canCheckForUpdatesChanged();
}

}  // namespace zuvo::app::testing
