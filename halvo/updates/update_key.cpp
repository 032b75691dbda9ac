#include "halvo/updates/update_key.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>

#include "halvo/base/stream.hpp"

struct UpdateKey::Key {
  explicit Key(EVP_PKEY* k) : pkey(k) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { EVP_PKEY_free(pkey); }
  EVP_PKEY* pkey;
};

namespace {

// A read-only mapping of a whole file; an empty file maps to nothing.
class MappedFile {
 public:
  static halvo::Result<MappedFile> open(const std::string& path) {
    halvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return halvo::fail(halvo::Error::system("open", path, errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return halvo::fail(halvo::Error::system("fstat", path, errno));
    MappedFile m;
    m.size_ = static_cast<std::size_t>(st.st_size);
    if (m.size_ == 0) return m;
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return halvo::fail(halvo::Error::system("mmap", path, errno));
    m.data_ = p;
    return m;
  }
  MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  std::size_t size() const { return size_; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

halvo::Result<UpdateKey> UpdateKey::fromBase64(const QByteArray& text) {
  auto raw = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!raw || raw.decoded.size() != 32)
    return halvo::fail(halvo::Error("the public key for updates is not 32 bytes in base64"));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(raw.decoded.constData()),
                                               static_cast<std::size_t>(raw.decoded.size()));
  if (!pkey) return halvo::fail(halvo::Error("EVP_PKEY_new_raw_public_key: the public key for updates is not an Ed25519 key"));
  return UpdateKey(std::make_shared<const Key>(pkey));
}

halvo::Result<void> UpdateKey::verifyFile(const QString& path, const QByteArray& signature) const {
  auto file = MappedFile::open(path.toStdString());
  if (!file) return halvo::fail(file.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return halvo::fail(halvo::Error("EVP_MD_CTX_new: out of memory"));
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1)
    return halvo::fail(halvo::Error("EVP_DigestVerifyInit: cannot check Ed25519 signatures"));
  static const unsigned char kNothing = 0;
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<std::size_t>(signature.size()), file->size() ? file->data() : &kNothing,
                            file->size());
  if (ok != 1) return halvo::fail(halvo::Error("the download's signature does not match the app's key"));
  return {};
}
