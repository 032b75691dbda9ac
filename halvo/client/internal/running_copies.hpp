#pragma once
// What the single-copy check asks of the operating system: the user's other
// processes that run a given program file, and who listens on a local socket.

#include <sys/types.h>

#include <optional>
#include <string>

namespace halvo::client {

// The first process of this user, other than this one, that runs `program`
// (a resolved path) and has not ended; in the order the system lists them.
// A program file replaced since the process started still counts as `program`.
std::optional<pid_t> firstProcessRunning(const std::string& program);

// The process id of whoever listens at the other end of the connected local
// socket `fd`, when it runs as this user.
std::optional<pid_t> listenerOf(int fd);

}  // namespace halvo::client
