#include "internal/running_copies.hpp"

#include <dirent.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "halvo/base/files.hpp"

namespace halvo::client {

namespace {

// What the kernel appends to the path of a program file that has been deleted
// or replaced since the process started.
constexpr std::string_view kDeleted = " (deleted)";

std::optional<std::string> programOf(pid_t pid) {
  // Fails for processes of other users and for processes that have ended
  // (zombies have no program any more).
  auto path = halvo::readLink("/proc/" + std::to_string(pid) + "/exe");
  if (!path) return std::nullopt;
  if (path->ends_with(kDeleted)) path->resize(path->size() - kDeleted.size());
  return *path;
}

bool ownedByUs(pid_t pid) {
  auto st = halvo::statFile("/proc/" + std::to_string(pid));
  return st && st->st_uid == ::getuid();
}

}  // namespace

std::optional<pid_t> firstProcessRunning(const std::string& program) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return std::nullopt;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    if (!ownedByUs(static_cast<pid_t>(pid))) continue;
    if (programOf(static_cast<pid_t>(pid)) == program) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

std::optional<pid_t> listenerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  if (cred.uid != ::getuid() || cred.pid <= 0) return std::nullopt;
  return cred.pid;
}

}  // namespace halvo::client
