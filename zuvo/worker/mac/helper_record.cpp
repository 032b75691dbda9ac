#include "zuvo/worker/mac/helper_record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "zuvo/worker/mac/helper.hpp"
#include "zuvo/worker/mac/probes.hpp"

namespace zuvo {

namespace {

// Opens the record file without following a symbolic link and accepts only a
// regular file of this user, as the worker lock does.
halvo::Result<halvo::UniqueFd> openRecord(const std::string& path) {
  halvo::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return halvo::fail(halvo::Error::system("open", path, errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return halvo::fail(halvo::Error::system("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return halvo::fail(halvo::formatError("open {}: not a regular file of this user", path));
  return fd;
}

// Takes the lock, waiting up to `patience`; false when it stayed held.
halvo::Result<bool> lockWithin(int fd, const std::string& path, halvo::Duration patience) {
  auto deadline = halvo::Clock::now() + patience;
  auto nap = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return halvo::fail(halvo::Error::system("flock", path, errno));
    auto now = halvo::Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<halvo::Duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace

halvo::Result<HelperRecord> HelperRecord::claim(const std::string& folder, halvo::Duration patience) {
  std::string path = folder + "/" + std::string(kHelperRecordName);
  auto fd = openRecord(path);
  if (!fd) return halvo::fail(fd.error());
  auto locked = lockWithin(fd->get(), path, patience);
  if (!locked) return halvo::fail(locked.error());
  if (!*locked) return halvo::fail(halvo::formatError("a helper of an earlier worker is still running ({} is locked)", path));
  return HelperRecord(std::move(*fd));
}

halvo::Result<void> HelperRecord::write() {
  std::string text = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd_.get(), 0) != 0) return halvo::fail(halvo::Error::system("ftruncate", "the helper record", errno));
  if (::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return halvo::fail(halvo::Error::system("write", "the helper record", errno));
  if (::fsync(fd_.get()) != 0) return halvo::fail(halvo::Error::system("fsync", "the helper record", errno));
  return {};
}

bool HelperRecord::present() const {
  struct stat st{};
  return ::fstat(fd_.get(), &st) == 0 && st.st_size > 0;
}

void HelperRecord::clear() {
  // A record that cannot be cleared only costs the next worker a needless look.
  if (::ftruncate(fd_.get(), 0) == 0) (void)::fsync(fd_.get());
}

halvo::Result<std::optional<std::string>> mendLeftBehind(const SystemTools& system, const std::string& folder,
                                                         halvo::Duration patience) {
  auto record = HelperRecord::claim(folder, patience);
  if (!record) return halvo::fail(record.error());
  if (!record->present()) return std::optional<std::string>();
  if (!sleepDisabled(system)) {
    record->clear();
    return std::optional<std::string>();
  }
  if (auto r = pmset(system, {"-a", "disablesleep", "0"}); !r)
    return std::optional<std::string>(
        fmt::format("could not enable sleep again, left disabled by a helper that ended with its worker: {}", r.error()));
  record->clear();
  return std::optional<std::string>("enabled sleep again, left disabled by a helper that ended with its worker");
}

}  // namespace zuvo
