#pragma once
// What the single-copy check asks of the operating system: who listens on a
// local socket.

#include <sys/types.h>

#include <optional>

namespace halvo::client {

// The process id of whoever listens at the other end of the connected local
// socket `fd`, when it runs as this user.
std::optional<pid_t> listenerOf(int fd);

}  // namespace halvo::client
