#pragma once
// ProcessWatch turns the end of a process, ours or any other, into a
// descriptor that poll reports readable once the process has ended (a pidfd).
// A process that has ended but is not reaped yet counts as ended.

#include <sys/types.h>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace zuvo::cli {

// The process does not exist (any more).
const halvo::Error& ErrNoSuchProcess();

class ProcessWatch {
 public:
  // ErrNoSuchProcess (wrapped) for a pid that names no process.
  static halvo::Result<ProcessWatch> open(pid_t pid);

  pid_t pid() const { return pid_; }
  int fd() const { return fd_.get(); }
  // Whether the process has ended, without waiting.
  bool ended() const;

 private:
  ProcessWatch(pid_t pid, halvo::UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  pid_t pid_;
  halvo::UniqueFd fd_;
};

}  // namespace zuvo::cli
