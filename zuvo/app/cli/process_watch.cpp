/*
 * Opens a pidfd for a process id and tells whether that process has ended by asking if the
 * descriptor is readable at this moment.
 */
#include "zuvo/app/cli/process_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "halvo/base/system_calls.hpp"

namespace zuvo::cli {

const halvo::Error& ErrNoSuchProcess() {
  static const halvo::Error e("there is no such process");
  return e;
}

halvo::Result<ProcessWatch> ProcessWatch::open(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    // Copied at once, since building the error text may overwrite errno.
    const int err = errno;
    auto cause = halvo::Error::system("pidfd_open", std::to_string(pid), err);
    // Only ESRCH carries ErrNoSuchProcess; any other failure is passed on as the plain system
    // error.
    if (err == ESRCH)
      return halvo::fail(halvo::Error::wrap(fmt::format("There is no process {}.", pid), {ErrNoSuchProcess(), cause}));
    return halvo::fail(cause);
  }
  // pidfd_open gives its descriptor close-on-exec.
  return ProcessWatch(pid, halvo::UniqueFd(static_cast<int>(fd)));
}

bool ProcessWatch::ended() const {
  return halvo::readableNow(fd_.get());
}

}  // namespace zuvo::cli
