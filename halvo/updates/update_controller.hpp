#pragma once
// The standard update controller: makes the updater and the standard user
// interface over the app's dialogs, gives them the app's delegates, and
// starts the updater at once when asked to.

#include <memory>

#include "halvo/updates/standard_update_interface.hpp"
#include "halvo/updates/update_config.hpp"
#include "halvo/updates/updater.hpp"
#include "halvo/updates/updater_delegates.hpp"

// Whether the controller starts its updater as it makes it.
enum class UpdaterStart { AtOnce, NotYet };

class UpdateController {
 public:
  // The delegates must outlive the controller.
  UpdateController(UpdaterStart start, UpdateConfig config, UpdaterDelegate* updaterDelegate,
                   UpdateInterfaceDelegate* interfaceDelegate);

  Updater& updater() { return *updater_; }

 private:
  StandardUpdateInterface interface_;
  std::unique_ptr<Updater> updater_;
};
