#include "halvo/base/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "halvo/base/platform.hpp"

namespace halvo {

namespace {

std::string lockFileName(std::string_view key) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 cannot fail for in-memory input short of an allocation failure, and
  // the digest buffer is zeroed, so a failure would still give a stable name.
  std::fill(std::begin(md), std::end(md), 0);
  EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr);
  std::string name = "halvo-";
  for (int i = 0; i < 8; i++) name += fmt::format("{:02x}", md[i]);
  name += ".lock";
  return name;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes dir and any missing parents, each owner-only; true when dir is a folder
// afterwards.
bool makeFolders(const std::string& dir) {
  if (dir.empty()) return false;
  if (isDirectory(dir)) return true;
  std::size_t slash = dir.find_last_not_of('/');
  if (slash == std::string::npos) return false;  // "/" that is not a folder
  std::size_t parentEnd = dir.find_last_of('/', slash);
  if (parentEnd != std::string::npos && parentEnd > 0) {
    if (!makeFolders(dir.substr(0, parentEnd))) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return isDirectory(dir);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string fallbackFolder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

std::string lockFolder() {
  auto cache = platform::userCacheDir();
  if (cache && !cache->empty()) {
    std::string dir = joinPath(*cache, "halvo");
    if (makeFolders(dir)) return dir;
  }
  return fallbackFolder();
}

// Opens the lock file without ever following a symbolic link and without
// blocking on a planted FIFO, and accepts only a regular file of our own with a
// single name: the fallback folder is usually world-writable, and the file is
// cut to length 0 once locked, so anything else could make us destroy a file
// that is not ours.
Result<UniqueFd> openLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return fail(Error::system("open", path, errno));
  UniqueFd f(fd);
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return fail(Error::system("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    return fail(Error(fmt::format("open {}: not a regular file of this user", path)));
  }
  int flags = ::fcntl(f.get(), F_GETFL);
  if (flags < 0 || ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(Error::system("fcntl", path, errno));
  }
  return f;
}

Result<void> lockFile(int fd) {
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return fail(Error::system("flock", "", errno));
  return {};
}

void unlockFile(int fd) { ::flock(fd, LOCK_UN); }

std::string readAll(int fd) {
  std::string out;
  char buf[256];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    off += n;
  }
  return out;
}

}  // namespace

std::string lockPath(std::string_view key) { return joinPath(lockFolder(), lockFileName(key)); }

LockFile::~LockFile() { release(); }

void LockFile::release() {
  if (!fd_) return;
  unlockFile(fd_.get());
  fd_.reset();
}

Result<LockFile> takeLock(std::string_view key) {
  std::string path = lockPath(key);
  auto f = openLockFile(path);
  if (!f) return fail(wrapf("cannot open the worker lock: {}", f.error()));

  if (!lockFile(f->get())) {
    std::string holder = readAll(f->get());
    f->reset();
    if (holder.empty()) return fail(ErrAlreadyRunning());
    return fail(wrapf("{} (process {})", ErrAlreadyRunning(), holder));
  }

  if (::ftruncate(f->get(), 0) == 0) {
    std::string pid = std::to_string(::getpid());
    (void)::pwrite(f->get(), pid.data(), pid.size(), 0);
    (void)::fsync(f->get());
  }
  LockFile lock;
  lock.fd_ = std::move(*f);
  lock.path_ = std::move(path);
  return lock;
}

}  // namespace halvo
