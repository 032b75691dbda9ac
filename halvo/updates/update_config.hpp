#pragma once
// Everything the updater is given: where the feed is and the key its
// downloads are signed with (both fixed when the app is built), the running
// version, where it keeps its settings and downloads, the installation it
// replaces, and the app's dialogs and focus.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <memory>

#include "halvo/updates/app_focus.hpp"
#include "halvo/updates/update_dialogs.hpp"
#include "halvo/updates/update_installation.hpp"

struct UpdateConfig {
  QUrl feed;               // empty: no check can ever start
  QByteArray publicKey;    // the Ed25519 public key, 32 bytes in base64
  QVersionNumber currentVersion;
  QString settingsFile;    // the INI file of the user's choices
  QString cacheFolder;     // where downloads go
  UpdateInstallation installation;
  bool automaticByDefault = true;  // automatic checks and downloads until the user chooses
  std::shared_ptr<UpdateDialogs> dialogs;
  std::shared_ptr<AppFocus> focus;

  // The running app's: its version (QCoreApplication::applicationVersion;
  // without one, or with one that is no version number, there are no checks),
  // settings in <configuration folder>/<app name>-updates[-<profile>]/updates.ini,
  // downloads in <cache folder>/<app name>-updates, the installation the
  // program runs from, message boxes, and the application's own windows.
  static UpdateConfig forThisApp(const QString& feed, const QByteArray& publicKey);
};
