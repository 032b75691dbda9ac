/*
 * Reads and writes two switches through QSettings; each setter syncs at once, so a choice reaches
 * the file without waiting for the event loop.
 */
#include "halvo/updates/update_settings.hpp"

namespace {
// These are the names stored in users' files: rename one and the choice saved under it reads as
// the default.
const QString kChecks = QStringLiteral("automaticChecks");
const QString kDownloads = QStringLiteral("automaticDownloads");
}  // namespace

UpdateSettings::UpdateSettings(const QString& file, bool automaticByDefault)
    : store_(file, QSettings::IniFormat), automaticByDefault_(automaticByDefault) {}

bool UpdateSettings::automaticChecks() const { return store_.value(kChecks, automaticByDefault_).toBool(); }

void UpdateSettings::setAutomaticChecks(bool on) {
  store_.setValue(kChecks, on);
  store_.sync();
}

bool UpdateSettings::automaticDownloads() const { return store_.value(kDownloads, automaticByDefault_).toBool(); }

void UpdateSettings::setAutomaticDownloads(bool on) {
  store_.setValue(kDownloads, on);
  store_.sync();
}
