#pragma once
// The record a worker leaves in its profile folder before it starts a helper,
// so that a later worker can tell that sleep may have been left disabled by a
// helper that ended together with its worker (power loss of the app, SIGKILL
// to both).
//
// The record file is also a lock. The worker takes it before the start, and
// the helper and everything the helper starts inherit the locked descriptor,
// so the lock is held for as long as anything of the helper's runs, whatever
// has become of the worker, and is free once nothing does. A free lock is
// trusted where a process id could have been reused by someone else.

#include <optional>
#include <string>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

// The record file's name in the profile folder.
inline constexpr std::string_view kHelperRecordName = "helper-record";

class HelperRecord {
 public:
  // Opens the record file in `folder` and takes its lock, waiting up to
  // `patience` while something else holds it.
  static halvo::Result<HelperRecord> claim(const std::string& folder, halvo::Duration patience);

  // The locked descriptor, close-on-exec, for the helper to inherit.
  int fd() const { return fd_.get(); }
  // Leaves the record: this process is about to start a helper.
  halvo::Result<void> write();
  // Whether a record has been left and not cleared.
  bool present() const;
  // Clears the record. The lock stays held until this object goes.
  void clear();

 private:
  explicit HelperRecord(halvo::UniqueFd fd) : fd_(std::move(fd)) {}
  halvo::UniqueFd fd_;
};

// Run when a worker starts, and by its -repair run at login. A record left
// behind with nothing of its helper still running means sleep may still be
// disabled by us: sleep is enabled again on `system` through the sudo rule if
// it is, and the record cleared. Waits up to `patience` for what still holds
// the lock to end, and fails, wrapping ErrHelperStillRuns(), if it does not;
// fails too when sleep could not be enabled again (the record stays). Returns
// the line for the worker's log, or nothing when there was nothing to do. Sleep
// disabled with no record is someone else's doing and is left alone; without
// a record file, nothing is made.
halvo::Result<std::optional<std::string>> mendLeftBehind(const SystemTools& system, const std::string& folder,
                                                         halvo::Duration patience);

}  // namespace zuvo
