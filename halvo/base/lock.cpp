#include "halvo/base/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "halvo/base/digest.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/system_calls.hpp"

namespace halvo {

namespace {

std::string lockFileName(std::string_view key) {
  // SHA-256 of text in memory fails only when OpenSSL cannot get memory; a
  // digest of zeros then still gives a stable name.
  std::string hex = sha256Hex(key).value_or(std::string(64, '0'));
  return "halvo-" + hex.substr(0, 16) + ".lock";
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
    if (makeFolders(dir, 0700)) return dir;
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

// Leaves this process's id in the lock file for a second taker to name.
Result<void> writeHolder(int fd, const std::string& path) {
  if (auto r = truncateFd(fd, 0, path); !r) return r;
  if (auto r = writeAt(fd, std::to_string(::getpid()), 0, path); !r) return r;
  return syncFd(fd, path);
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
  if (!f) return fail(wrapErrors("cannot open the worker lock: {}", f.error()));

  if (!lockFile(f->get())) {
    std::string holder = readAll(f->get());
    f->reset();
    if (holder.empty()) return fail(ErrAlreadyRunning());
    return fail(wrapErrors("{} (process {})", ErrAlreadyRunning(), holder));
  }

  // The holder's id only makes a second taker's failure more telling; the lock
  // holds without it.
  (void)writeHolder(f->get(), path);
  LockFile lock;
  lock.fd_ = std::move(*f);
  lock.path_ = std::move(path);
  return lock;
}

std::optional<pid_t> lockHolder(std::string_view key) {
  const std::string path = lockPath(key);
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!f) return std::nullopt;
  const std::string text = readAll(f.get());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace halvo
