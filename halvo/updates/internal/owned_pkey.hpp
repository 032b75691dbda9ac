#pragma once
// OwnedPkey: one OpenSSL key, freed with its owner. The update key (which
// verifies) and the signer (which signs) each keep theirs in one.

#include <openssl/evp.h>

struct OwnedPkey {
  explicit OwnedPkey(EVP_PKEY* k) : pkey(k) {}
  OwnedPkey(const OwnedPkey&) = delete;
  OwnedPkey& operator=(const OwnedPkey&) = delete;
  ~OwnedPkey() { EVP_PKEY_free(pkey); }
  EVP_PKEY* pkey;
};
