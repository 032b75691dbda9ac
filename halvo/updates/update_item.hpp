#pragma once
// One version offered by the feed of updates, as the updater fetches, checks
// and installs it.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

struct UpdateItem {
  QVersionNumber version;
  QUrl url;              // the download, resolved against the feed's address
  qint64 size = 0;       // its exact size in bytes
  QByteArray sha256;     // its SHA-256 digest, 32 bytes
  QByteArray signature;  // the Ed25519 signature over the version and the digest (UpdateKey), 64 bytes

  QString versionText() const { return version.toString(); }
};
