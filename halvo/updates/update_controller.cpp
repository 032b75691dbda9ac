/*
 * Ties the interface and the updater together and, when asked to, starts the updater.
 */
#include "halvo/updates/update_controller.hpp"

// interface_ is declared first and so made first: it reads dialogs and focus before config is
// moved away, and the updater is given its address.
UpdateController::UpdateController(UpdaterStart start, UpdateConfig config, UpdaterDelegate* updaterDelegate,
                                   UpdateInterfaceDelegate* interfaceDelegate)
    : interface_(config.dialogs, config.focus, interfaceDelegate),
      updater_(std::make_unique<Updater>(std::move(config), updaterDelegate, &interface_)) {
  if (start == UpdaterStart::AtOnce) updater_->start();
}
