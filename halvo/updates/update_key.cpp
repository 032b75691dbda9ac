#include "halvo/updates/update_key.hpp"

#include <openssl/evp.h>

#include "halvo/updates/internal/owned_pkey.hpp"

// The key's raw bytes. OpenSSL's key is made for each check rather than with
// the key: OpenSSL's first use sets up its configuration and providers and
// keeps about 2 MiB of the library in memory, which the app need not hold
// before a list of updates has come to be checked.
struct UpdateKey::Key {
  QByteArray raw;
};

halvo::Result<UpdateKey> UpdateKey::fromBase64(const QByteArray& text) {
  auto raw = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!raw || raw.decoded.size() != 32)
    return halvo::fail(halvo::Error("the public key for updates is not 32 bytes in base64"));
  return UpdateKey(std::make_shared<const Key>(Key{raw.decoded}));
}

// The signer must produce exactly these bytes. The version goes in as spelt, so 1.2 and 1.2.0 need
// different signatures.
QByteArray UpdateKey::signedBytes(const UpdateItem& item) {
  return "halvo-update-v1\n" + item.versionText().toUtf8() + '\n' + item.sha256.toHex() + '\n';
}

halvo::Result<void> UpdateKey::verify(const UpdateItem& item) const {
  const QByteArray message = signedBytes(item);
  const OwnedPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                  reinterpret_cast<const unsigned char*>(key_->raw.constData()),
                                                  static_cast<std::size_t>(key_->raw.size())));
  if (!key.pkey)
    return halvo::fail(halvo::Error("EVP_PKEY_new_raw_public_key: the public key for updates is not an Ed25519 key"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return halvo::fail(halvo::Error("EVP_MD_CTX_new: out of memory"));
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.pkey) != 1)
    return halvo::fail(halvo::Error("EVP_DigestVerifyInit: cannot check Ed25519 signatures"));
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(item.signature.constData()),
                            static_cast<std::size_t>(item.signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size()));
  if (ok != 1)
    return halvo::fail(halvo::formatError("version {} in the list of updates is not signed with the app's key",
                                     item.versionText().toStdString()));
  return {};
}
