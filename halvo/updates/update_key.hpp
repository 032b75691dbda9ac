#pragma once
// The app's public key for updates, and the check of a downloaded file
// against the Ed25519 signature the feed gives for it. Nothing is installed
// that this check has not passed.

#include <QByteArray>
#include <QString>

#include <memory>

#include "halvo/base/failures.hpp"

class UpdateKey {
 public:
  // The key from its 32 raw bytes in base64, as the app carries it.
  static halvo::Result<UpdateKey> fromBase64(const QByteArray& text);

  // Whether `signature` (64 bytes) signs the whole content of the file at
  // `path`. The file is mapped rather than read, so a large download is never
  // held in memory: an Ed25519 check needs the whole message at once.
  halvo::Result<void> verifyFile(const QString& path, const QByteArray& signature) const;

 private:
  struct Key;
  explicit UpdateKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};
