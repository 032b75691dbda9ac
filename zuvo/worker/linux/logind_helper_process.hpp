#pragma once
// The worker's side of a running Linux helper (logind_helper.hpp): the child,
// the pipe on its standard input that ends when the worker does, and what it
// says on its standard output and error.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "halvo/base/failures.hpp"
#include "halvo/base/process.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

class LogindHelper final : public Helper {
 public:
  // Told true when the helper says its lock is held, and false when it ends
  // after that; from the task that waits for it.
  using OnHeld = std::function<void(bool held)>;

  // Starts PROGRAM -helper FLAGFILE -parent PID with the pipe on its standard
  // input and its standard output and error collected.
  static halvo::Result<std::shared_ptr<LogindHelper>> start(const std::string& program, const std::string& flagFile,
                                                            pid_t parent, OnHeld onHeld);

  // Follows what the helper says until it ends, then reaps it; its end reads
  // as the Mac helper's does (helperProblem).
  HelperEnd wait() override;

 private:
  LogindHelper(halvo::Child child, OnHeld onHeld) : child_(std::move(child)), onHeld_(std::move(onHeld)) {}
  halvo::Child child_;  // its standard input's write end is held until this goes
  OnHeld onHeld_;
};

}  // namespace zuvo
