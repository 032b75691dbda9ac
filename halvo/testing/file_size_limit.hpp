#pragma once
// Test support: making a file write fail halfway, as a full disk would.

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>

namespace halvo::testing {

// FileSizeLimit caps the size of the files this process writes (RLIMIT_FSIZE)
// for its life. A write that would cross the cap writes what fits and the next
// one fails with EFBIG; SIGXFSZ, which would otherwise end the process, is
// ignored meanwhile. Both are put back at the end. Process-wide: only for tests
// that run alone in their process, as each CTest case does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0 || ::sigaction(SIGXFSZ, &ignore, &onSignal_) != 0) std::abort();
    rlimit capped = before_;
    capped.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &capped) != 0) std::abort();
  }
  ~FileSizeLimit() {
    if (::setrlimit(RLIMIT_FSIZE, &before_) != 0 || ::sigaction(SIGXFSZ, &onSignal_, nullptr) != 0) std::abort();
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  struct sigaction onSignal_ {};
};

}  // namespace halvo::testing
