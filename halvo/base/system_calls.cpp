/*
 * Turns system calls on descriptors and signals into Result values, where errno goes into an Error
 * together with a name for what the call worked on. writeAt, lockFd, duplicateOnto and
 * waitReadable repeat a call that a signal interrupted, so their callers do not see EINTR. No
 * state is kept here, and descriptors stay the caller's; only duplicateFd hands out a new one,
 * which its UniqueFd closes.
 */
#include "halvo/base/system_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvo {

namespace {

// The name a signal's failures give it: its description, as strsignal reads.
std::string signalName(int sig) {
  const char* name = ::strsignal(sig);
  return name ? name : "signal " + std::to_string(sig);
}

}  // namespace

Result<struct stat> statFd(int fd, std::string_view name) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(Error::system("fstat", name, errno));
  return st;
}

Result<void> syncFd(int fd, std::string_view name) {
  if (::fsync(fd) != 0) return fail(Error::system("fsync", name, errno));
  return {};
}

Result<void> truncateFd(int fd, off_t size, std::string_view name) {
  if (::ftruncate(fd, size) != 0) return fail(Error::system("ftruncate", name, errno));
  return {};
}

Result<void> writeAt(int fd, std::string_view data, off_t offset, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system("pwrite", name, errno));
    }
    // Data and offset advance together: after 100 of 300 bytes, the next call writes the other 200
    // at offset + 100. A later failure leaves the earlier bytes written.
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Result<bool> lockFd(int fd, LockWait wait, std::string_view name) {
  const int how = wait == LockWait::No ? LOCK_EX | LOCK_NB : LOCK_EX;
  for (;;) {
    if (::flock(fd, how) == 0) return true;
    if (errno == EINTR) continue;
    // For a caller that does not wait, a lock held elsewhere is an answer, not a failure.
    if (errno == EWOULDBLOCK && wait == LockWait::No) return false;
    return fail(Error::system("flock", name, errno));
  }
}

Result<UniqueFd> duplicateFd(int fd, int lowest, std::string_view name) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0) return fail(Error::system("fcntl", name, errno));
  return UniqueFd(copy);
}

Result<void> duplicateOnto(int fd, int target, std::string_view name) {
  // The copy does not inherit close-on-exec, so target stays open across exec; when fd equals
  // target, dup2 changes nothing.
  while (::dup2(fd, target) < 0) {
    if (errno != EINTR) return fail(Error::system("dup2", name, errno));
  }
  return {};
}

Result<void> setCloseOnExec(int fd, std::string_view name) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return fail(Error::system("fcntl", name, errno));
  return {};
}

Result<void> setNonBlocking(int fd, std::string_view name) {
  int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags, so the old ones are passed back in. They belong to the open
  // file description: duplicates of fd become non-blocking too.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(Error::system("fcntl", name, errno));
  return {};
}

Result<void> waitReadable(std::span<pollfd> fds) {
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) >= 0) return {};
    if (errno != EINTR) return fail(Error::system("poll", "", errno));
  }
}

bool readableNow(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // poll reports hang-up and errors unasked, so these count as readable; a failed poll returns -1
  // and reads as false.
  return ::poll(&p, 1, 0) > 0;
}

Result<struct sigaction> signalAction(int sig) {
  struct sigaction old{};
  if (::sigaction(sig, nullptr, &old) != 0) return fail(Error::system("sigaction", signalName(sig), errno));
  return old;
}

Result<struct sigaction> setSignalAction(int sig, const struct sigaction& action) {
  struct sigaction old{};
  if (::sigaction(sig, &action, &old) != 0) return fail(Error::system("sigaction", signalName(sig), errno));
  return old;
}

}  // namespace halvo
