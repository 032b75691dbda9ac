#pragma once
// The app's public key for updates, and the check of a version the feed
// offers against the Ed25519 signature the feed gives for it. Nothing is
// downloaded or installed that this check has not passed.
//
// The signature is over exactly these bytes, the version as the feed gives it
// and the lowercase hex SHA-256 digest of the archive, each ending in a line
// feed:
//
//   halvo-update-v1\n<version>\n<sha256>\n
//
// so it vouches for the version as well as for the archive: a genuinely
// signed archive offered as another version does not pass.

#include <QByteArray>

#include <memory>

#include "halvo/base/failures.hpp"
#include "halvo/updates/update_item.hpp"

class UpdateKey {
 public:
  // The key from its 32 raw bytes in base64, as the app carries it.
  static halvo::Result<UpdateKey> fromBase64(const QByteArray& text);

  // Whether item.signature signs item's version and SHA-256 digest.
  halvo::Result<void> verify(const UpdateItem& item) const;

  // The bytes signed for item (above), which its maker signs (UpdateSigner).
  static QByteArray signedBytes(const UpdateItem& item);

 private:
  struct Key;
  explicit UpdateKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};
