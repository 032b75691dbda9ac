/*
 * Turns the panel's request to quit into Qt's own.
 */
#include "zuvo/app/panel_app.hpp"

#include <QCoreApplication>

namespace zuvo::app {

void ApplicationForPanel::quit() { QCoreApplication::quit(); }

}  // namespace zuvo::app
