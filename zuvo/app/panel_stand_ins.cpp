/*
 * Emits the change signal only when the flag takes a different value.
 */
#include "zuvo/app/panel_stand_ins.hpp"

namespace zuvo::app {

void UpdatesStandIn::setCanCheckForUpdates(bool can) {
  if (can == canCheck_) return;
  canCheck_ = can;
  emit canCheckForUpdatesChanged();
}

}  // namespace zuvo::app
