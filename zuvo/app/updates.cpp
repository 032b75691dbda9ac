#include "zuvo/app/updates.hpp"

namespace zuvo::app {

namespace {

// How often the updater checks in the background: every four hours.
constexpr double kCheckEverySeconds = 14400;

}  // namespace

std::unique_ptr<HalvoUpdater> makeUpdates() {
  return std::make_unique<HalvoUpdater>(
      false, kCheckEverySeconds,
      UpdateConfig::forThisApp(QStringLiteral(HALVO_UPDATE_FEED), QByteArrayLiteral(HALVO_UPDATE_KEY)));
}

}  // namespace zuvo::app
