#pragma once
// The private key an app's releases are signed with, read from the PEM file
// its maker keeps outside any source tree, and the signature of one version
// as the app's UpdateKey checks it: over UpdateKey::signedBytes, so that the
// version is signed along with the archive's digest.

#include <QByteArray>
#include <QString>

#include <memory>

#include "halvo/base/failures.hpp"
#include "halvo/updates/update_item.hpp"

class UpdateSigner {
 public:
  // The Ed25519 private key in the PEM file at `path` (as `openssl genpkey
  // -algorithm ed25519` writes it); any other key is refused.
  static halvo::Result<UpdateSigner> fromPemFile(const QString& path);

  // The matching public key, 32 bytes in base64: what the app carries.
  QByteArray publicBase64() const;

  // The 64-byte signature of item's version and SHA-256 digest.
  halvo::Result<QByteArray> sign(const UpdateItem& item) const;

 private:
  struct Key;
  explicit UpdateSigner(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};
