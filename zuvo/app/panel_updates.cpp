/*
 * Passes the panel's requests straight to the updater and keeps no copy of its state.
 */
#include "zuvo/app/panel_updates.hpp"

#include "halvo/updates/halvo_updater.hpp"

namespace zuvo::app {

UpdaterForPanel::UpdaterForPanel(HalvoUpdater& updater, QObject* parent) : PanelUpdates(parent), updater_(updater) {
  // Signal to signal, so a QML binding reads the property again whenever the updater's changes.
  connect(&updater_, &HalvoUpdater::canCheckForUpdatesChanged, this, &PanelUpdates::canCheckForUpdatesChanged);
}

bool UpdaterForPanel::canCheckForUpdates() const { return updater_.canCheckForUpdates(); }

void UpdaterForPanel::checkForUpdates() { updater_.checkForUpdates(); }

}  // namespace zuvo::app
