/*
 * Puts together the configuration of the running app from what the application and the platform
 * report. The steps run from top to bottom and none of them fails the call: a problem leaves its
 * field at the default and is logged as a warning. The feed doubles as the off switch, so it is
 * set first and emptied again when the version or the cache folder cannot be had.
 */
#include "halvo/updates/update_config.hpp"

#include <QCoreApplication>

#include "halvo/base/platform.hpp"
#include "halvo/base/profile.hpp"
#include "halvo/updates/message_box_dialogs.hpp"
#include "halvo/updates/qt_app_focus.hpp"
#include "halvo/updates/update_feed.hpp"

UpdateConfig UpdateConfig::forThisApp(const QString& feed, const QByteArray& publicKey) {
  UpdateConfig c;
  c.feed = QUrl(feed);
  c.publicKey = publicKey;
  // Without a version of its own every version would look newer: no checks.
  const QString version = QCoreApplication::applicationVersion();
  if (auto current = parseVersion(version)) {
    c.currentVersion = *current;
  } else {
    c.feed = QUrl();
    qWarning("updates: no checks: the app's version \"%s\" is not a version number", qPrintable(version));
  }
  const std::string folder = QCoreApplication::applicationName().toStdString() + "-updates";
  // Unlike a missing version or cache folder, a failure here leaves the feed in place: checks go
  // on with an empty settingsFile.
  if (auto settings = halvo::profile::dir(folder)) {
    c.settingsFile = QString::fromStdString(*settings) + QStringLiteral("/updates.ini");
  } else {
    qWarning("updates: the choices about updates are not kept: %s", settings.error().text().c_str());
  }
  if (auto cache = halvo::platform::userCacheDir()) {
    c.cacheFolder = QString::fromStdString(*cache + "/" + folder);
  } else {
    // No cache folder, no downloads: nothing can be installed that was not checked first.
    c.feed = QUrl();
    qWarning("updates: no checks: %s", cache.error().text().c_str());
  }
  c.installation = UpdateInstallation::ofProgram(QCoreApplication::applicationFilePath());
  c.dialogs = std::make_shared<MessageBoxDialogs>();
  c.focus = std::make_shared<QtAppFocus>();
  return c;
}
