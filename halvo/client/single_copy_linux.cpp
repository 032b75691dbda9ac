/*
 * Asks the kernel which process listens behind a connected local socket, and names it only when
 * this user runs it.
 */
#include "internal/running_copies.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace halvo::client {

std::optional<pid_t> listenerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  if (cred.uid != ::getuid() || cred.pid <= 0) return std::nullopt;
  return cred.pid;
}

}  // namespace halvo::client
