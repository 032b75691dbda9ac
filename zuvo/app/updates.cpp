#include "zuvo/app/updates.hpp"

#include <QCoreApplication>

#include "zuvo/version.hpp"

namespace zuvo::app {

namespace {

// How often the updater checks in the background: every four hours.
constexpr double kCheckEverySeconds = 14400;

}  // namespace

std::unique_ptr<HalvoUpdater> makeUpdates() {
  // The version the updater runs as: only later ones are offered.
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  return std::make_unique<HalvoUpdater>(
      false, kCheckEverySeconds,
      UpdateConfig::forThisApp(QStringLiteral(HALVO_UPDATE_FEED), QByteArrayLiteral(HALVO_UPDATE_KEY)));
}

}  // namespace zuvo::app
