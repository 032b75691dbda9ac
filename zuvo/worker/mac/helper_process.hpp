#pragma once
// The worker's side of a running helper: the child process and what it writes
// on its standard error, kept in memory for the whole of its life.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "halvo/base/failures.hpp"
#include "halvo/base/process.hpp"

namespace zuvo {

// HelperProcess owns the helper child; it is reaped by finish() or, at the
// latest, when the last owner lets go.
class HelperProcess {
 public:
  // Starts PROGRAM -helper FLAGFILE -parent PID with standard input and output
  // unconnected and standard error collected.
  static halvo::Result<std::shared_ptr<HelperProcess>> start(const std::string& program,
                                                             const std::string& flagFile, pid_t parent);

  struct End {
    std::optional<halvo::Error> error;  // none for exit code 0
    std::string stderrText;
  };
  // Reads standard error to its end, then waits for the exit. One caller only.
  End finish();

  pid_t pid() const { return child_.pid(); }
  void kill(int sig) const { child_.kill(sig); }

 private:
  explicit HelperProcess(halvo::Child child) : child_(std::move(child)) {}
  halvo::Child child_;
};

}  // namespace zuvo
