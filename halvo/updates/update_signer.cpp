/*
 * Loads an Ed25519 private key with OpenSSL, gives out its public half and signs updates with it.
 * The message to sign comes from UpdateKey::signedBytes, so the format is defined in one place.
 * Copies of a signer share one key.
 */
#include "halvo/updates/update_signer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>

#include "halvo/base/text.hpp"
#include "halvo/updates/internal/owned_pkey.hpp"
#include "halvo/updates/update_key.hpp"

struct UpdateSigner::Key : OwnedPkey {
  using OwnedPkey::OwnedPkey;
};

halvo::Result<UpdateSigner> UpdateSigner::fromPemFile(const QString& path) {
  const std::string name = path.toStdString();
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!file) return halvo::fail(halvo::Error::system("fopen", name, errno));
  // With no callback given, OpenSSL asks for the passphrase on the terminal when the PEM is
  // encrypted.
  EVP_PKEY* pkey = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
  if (!pkey) return halvo::fail(halvo::formatError("PEM_read_PrivateKey: {} holds no private key in PEM", name));
  // key owns pkey from here on, so the refusal below frees nothing by hand.
  auto key = std::make_shared<const Key>(pkey);
  if (EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519)
    return halvo::fail(halvo::formatError("{} holds a private key that is not an Ed25519 key", name));
  return UpdateSigner(std::move(key));
}

QByteArray UpdateSigner::publicBase64() const {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  // len goes in as the room in raw and comes back as the bytes written. A failure gives an empty
  // array, so a caller has to check for one.
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &len) != 1 || len != sizeof raw) return {};
  return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(len)).toBase64();
}

halvo::Result<QByteArray> UpdateSigner::sign(const UpdateItem& item) const {
  const QByteArray message = UpdateKey::signedBytes(item);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return halvo::fail(halvo::Error("EVP_MD_CTX_new: out of memory"));
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a named
  // digest here.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1)
    return halvo::fail(halvo::Error("EVP_DigestSignInit: cannot make Ed25519 signatures"));
  unsigned char signature[64];
  std::size_t len = sizeof signature;
  // Ed25519 signs in one call: OpenSSL has no update and final steps for it.
  if (EVP_DigestSign(ctx.get(), signature, &len, reinterpret_cast<const unsigned char*>(message.constData()),
                     static_cast<std::size_t>(message.size())) != 1 ||
      len != sizeof signature)
    return halvo::fail(halvo::Error("EVP_DigestSign: the version could not be signed"));
  return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(len));
}
