#include "halvo/base/digest.hpp"

// The SHA-256 functions of their own, not EVP: EVP's first use sets up
// OpenSSL's configuration and providers, which keeps about 2 MiB of the
// library in memory for good, where a lock's name needs only one small hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <fmt/format.h>

namespace halvo {

namespace {

// One digest being computed.
class Sha256 {
 public:
  static Result<Sha256> start() {
    Sha256 s;
    if (SHA256_Init(&s.ctx_) != 1) return fail(Error("SHA256_Init failed"));
    return s;
  }

  Result<void> add(std::string_view bytes) {
    if (SHA256_Update(&ctx_, bytes.data(), bytes.size()) != 1) return fail(Error("SHA256_Update failed"));
    return {};
  }

  Result<std::string> finish() {
    unsigned char md[SHA256_DIGEST_LENGTH];
    if (SHA256_Final(md, &ctx_) != 1) return fail(Error("SHA256_Final failed"));
    std::string hex;
    hex.reserve(2 * sizeof md);
    for (unsigned char byte : md) hex += fmt::format("{:02x}", byte);
    return hex;
  }

 private:
  Sha256() = default;
  SHA256_CTX ctx_{};
};

}  // namespace

Result<std::string> sha256Hex(std::string_view bytes) {
  auto s = Sha256::start();
  if (!s) return fail(s.error());
  if (auto r = s->add(bytes); !r) return fail(r.error());
  return s->finish();
}

}  // namespace halvo
