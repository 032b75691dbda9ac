/*
 * Computes SHA-256 as lowercase hex, from bytes in memory or from a file read in chunks so its
 * size does not affect memory use. Both entry points follow start, add, finish, and the first
 * failure is returned as an error.
 */
#include "halvo/base/digest.hpp"

#include <fcntl.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "halvo/base/stream.hpp"

namespace halvo {

namespace {

// One digest being computed; the OpenSSL context is freed on every path.
class Sha256 {
 public:
  static Result<Sha256> start() {
    Sha256 s(EVP_MD_CTX_new());
    if (!s.ctx_) return fail(Error("EVP_MD_CTX_new: out of memory"));
    if (EVP_DigestInit_ex(s.ctx_.get(), EVP_sha256(), nullptr) != 1) return fail(Error("EVP_DigestInit_ex failed"));
    return s;
  }

  Result<void> add(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) return fail(Error("EVP_DigestUpdate failed"));
    return {};
  }

  Result<std::string> finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising ends the computation; the context takes no more data afterwards, so finish() is
    // called once, last.
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return fail(Error("EVP_DigestFinal_ex failed"));
    std::string hex;
    // Two hex digits per byte: the 32-byte digest gives 64 characters.
    hex.reserve(2 * len);
    for (unsigned int i = 0; i < len; i++) hex += fmt::format("{:02x}", md[i]);
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  explicit Sha256(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace

Result<std::string> sha256Hex(std::string_view bytes) {
  auto s = Sha256::start();
  if (!s) return fail(s.error());
  if (auto r = s->add(bytes); !r) return fail(r.error());
  return s->finish();
}

Result<std::string> sha256HexOfFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::system("open", path, errno));
  auto s = Sha256::start();
  if (!s) return fail(s.error());
  // The reader takes over the descriptor, so fd must not be used below.
  FdReader in(std::move(fd));
  char buf[64 * 1024];
  for (;;) {
    auto n = in.read(buf, sizeof buf);
    if (!n) return fail(Error::system("read", path, n.error().errnoValue()));
    // Zero bytes means end of file; an empty file gets here on the first read and yields the
    // digest of no data.
    if (*n == 0) return s->finish();
    if (auto r = s->add(std::string_view(buf, *n)); !r) return fail(r.error());
  }
}

}  // namespace halvo
