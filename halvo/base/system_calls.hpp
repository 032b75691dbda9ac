#pragma once
// The system calls on open descriptors and signal dispositions that code above
// halvo/base makes, each as one step from errno to a failure value: the failure
// reads "CALL NAME: reason", names what the descriptor is, and keeps errno
// testable through errnoValue(). The calls on paths are in files.hpp.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

// The status of the open file fd (fstat).
Result<struct stat> statFd(int fd, std::string_view name);
// Flushes fd's data to the disk (fsync).
Result<void> syncFd(int fd, std::string_view name);
// Cuts or extends the file fd to `size` bytes (ftruncate).
Result<void> truncateFd(int fd, off_t size, std::string_view name);
// Writes all of data at `offset` of the file fd, retrying on EINTR and short
// writes (pwrite).
Result<void> writeAt(int fd, std::string_view data, off_t offset, std::string_view name);

// Whether a lock on a file is taken when another process holds it.
enum class LockWait { No, UntilFree };
// Takes the exclusive flock on fd; true once taken, false when another holder
// has it and `wait` is LockWait::No. EINTR is retried.
Result<bool> lockFd(int fd, LockWait wait, std::string_view name);

// A close-on-exec copy of fd numbered `lowest` or above (fcntl F_DUPFD_CLOEXEC).
Result<UniqueFd> duplicateFd(int fd, int lowest, std::string_view name);
// Makes `target` a copy of fd, closing what was there (dup2); name is target's.
Result<void> duplicateOnto(int fd, int target, std::string_view name);
// Sets close-on-exec (fcntl F_SETFD) or non-blocking mode (fcntl F_SETFL) on fd.
Result<void> setCloseOnExec(int fd, std::string_view name);
Result<void> setNonBlocking(int fd, std::string_view name);

// Waits without a time limit until one of fds can be read or has ended (poll),
// through interruptions by signals; on return each one's revents says which.
Result<void> waitReadable(std::span<pollfd> fds);
// Whether fd can be read now without waiting, or has ended (poll).
bool readableNow(int fd);

// The disposition of signal `sig` (sigaction); its failure names the signal.
Result<struct sigaction> signalAction(int sig);
// Installs `action` for signal `sig`; the disposition it replaced.
Result<struct sigaction> setSignalAction(int sig, const struct sigaction& action);

}  // namespace halvo
