#include "zuvo/worker/mac/helper_record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/system_calls.hpp"
#include "zuvo/worker/mac/helper.hpp"
#include "zuvo/worker/mac/probes.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

namespace {

// What failures on the open record call it.
constexpr std::string_view kRecordName = "the helper record";

// Opens the record file without following a symbolic link and accepts only a
// regular file of this user, as the worker lock does.
halvo::Result<halvo::UniqueFd> openRecord(const std::string& path) {
  auto fd = halvo::openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) return fd;
  auto st = halvo::statFd(fd->get(), path);
  if (!st) return halvo::fail(st.error());
  if (!S_ISREG(st->st_mode) || st->st_uid != ::geteuid())
    return halvo::fail(halvo::formatError("open {}: not a regular file of this user", path));
  return fd;
}

// Takes the lock, waiting up to `patience`; false when it stayed held.
halvo::Result<bool> lockWithin(int fd, const std::string& path, halvo::Duration patience) {
  auto deadline = halvo::Clock::now() + patience;
  auto nap = std::chrono::milliseconds(5);
  for (;;) {
    auto taken = halvo::lockFd(fd, halvo::LockWait::No, path);
    if (!taken || *taken) return taken;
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
  if (!*locked)
    return halvo::fail(halvo::Error::wrap(fmt::format("{} ({} is locked)", ErrHelperStillRuns().text(), path),
                                          {ErrHelperStillRuns()}));
  return HelperRecord(std::move(*fd));
}

halvo::Result<void> HelperRecord::write() {
  std::string text = fmt::format("{}\n", ::getpid());
  if (auto r = halvo::truncateFd(fd_.get(), 0, kRecordName); !r) return r;
  if (auto r = halvo::writeAt(fd_.get(), text, 0, kRecordName); !r) return r;
  return halvo::syncFd(fd_.get(), kRecordName);
}

bool HelperRecord::present() const {
  auto st = halvo::statFd(fd_.get(), kRecordName);
  return st && st->st_size > 0;
}

void HelperRecord::clear() {
  // A record that cannot be cleared only costs the next worker a needless look.
  if (halvo::truncateFd(fd_.get(), 0, kRecordName)) (void)halvo::syncFd(fd_.get(), kRecordName);
}

halvo::Result<std::optional<std::string>> mendLeftBehind(const SystemTools& system, const std::string& folder,
                                                         halvo::Duration patience) {
  // No record file: no helper has started here, and the look makes none.
  auto file = halvo::lstatFile(folder + "/" + std::string(kHelperRecordName));
  if (!file && (file.error().errnoValue() == ENOENT || file.error().errnoValue() == ENOTDIR))
    return std::optional<std::string>();
  auto record = HelperRecord::claim(folder, patience);
  if (!record) return halvo::fail(halvo::wrapErrors("could not look for sleep left disabled: {}", record.error()));
  if (!record->present()) return std::optional<std::string>();
  if (!sleepDisabled(system)) {
    record->clear();
    return std::optional<std::string>();
  }
  // The record stays, so the next look tries again.
  if (auto r = pmset(system, {"-a", "disablesleep", "0"}); !r)
    return halvo::fail(halvo::wrapErrors(
        "could not enable sleep again, left disabled by a helper that ended with its worker: {}", r.error()));
  record->clear();
  return std::optional<std::string>("enabled sleep again, left disabled by a helper that ended with its worker");
}

}  // namespace zuvo
