#pragma once
// The worker's side of a running helper: the child process, leader of a
// process group of its own, and what it writes on its standard error, kept in
// memory for the whole of its life.
//
// Two descriptors tie the helper to the worker. The read end of a pipe whose
// write end only the worker holds tells the helper when the worker has ended,
// whether or not anyone has reaped it yet. The locked helper record (see
// HelperRecord), inherited by the helper and what it starts, tells a later
// worker whether anything of the helper's still runs.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "halvo/base/failures.hpp"
#include "halvo/base/process.hpp"
#include "zuvo/worker/mac/helper_record.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

// The environment variable that tells the helper which of its descriptors is
// the read end of the worker's pipe.
inline constexpr const char* kParentPipeVar = "ZUVO_HELPER_PARENT_PIPE";

// How long the end of a helper waits for what it started to end.
inline constexpr auto kHelperGroupPatience = std::chrono::seconds(30);

// HelperProcess owns the helper child; it is reaped by finish() or, at the
// latest, when the last owner lets go.
class HelperProcess {
 public:
  // Leaves the helper record in the flag file's folder, then starts
  // PROGRAM -helper FLAGFILE -parent PID in a new process group with standard
  // input and output unconnected and standard error collected. The helper
  // acts on `system`: its root is handed on in ZUVO_SYSTEM_ROOT, which the
  // helper, like the worker, honours only off a Mac.
  static halvo::Result<std::shared_ptr<HelperProcess>> start(const SystemTools& system, const std::string& program,
                                                             const std::string& flagFile, pid_t parent);

  struct End {
    std::optional<halvo::Error> error;  // none for exit code 0
    std::string stderrText;
  };
  // Reads standard error to its end and waits for the exit; then ends what
  // the helper left running with SIGTERM to its group and waits until the
  // group is empty, so that nothing of the helper's can change the sleep
  // setting afterwards. A helper that ended well, or left sleep enabled, has
  // its record cleared; any other record stays for the next worker's start,
  // which finds sleep enabled again or enables it. One caller only.
  End finish();

  pid_t pid() const { return child_.pid(); }
  void kill(int sig) const { child_.kill(sig); }

 private:
  HelperProcess(SystemTools system, halvo::Child child, HelperRecord record, halvo::UniqueFd parentPipe)
      : system_(std::move(system)),
        child_(std::move(child)),
        record_(std::move(record)),
        parentPipe_(std::move(parentPipe)) {}
  SystemTools system_;
  halvo::Child child_;
  HelperRecord record_;
  halvo::UniqueFd parentPipe_;  // the write end, held until this object goes
};

}  // namespace zuvo
