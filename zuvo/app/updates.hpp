#pragma once
// The app's updater: it checks in the background every four hours, starts
// not busy, reads its feed and key from the build's settings, and runs as the
// app's version (zuvo/version.hpp), which it sets as the application's.

#include <memory>

#include "halvo/updates/halvo_updater.hpp"

namespace zuvo::app {

std::unique_ptr<HalvoUpdater> makeUpdates();

}  // namespace zuvo::app
