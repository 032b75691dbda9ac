#pragma once
// The worker's side of a running Linux helper (logind_helper.hpp): the child,
// the pipe on its standard input that ends when the worker does, and what it
// says on its standard output and error, which tells where its lock stands.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "halvo/base/failures.hpp"
#include "halvo/base/process.hpp"
#include "zuvo/worker/linux/kept_lock.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

class LogindHelper final : public Helper {
 public:
  // Called, from the task that waits for the helper, each time its lock
  // changes state: held, lost and held again, and gone as the helper ends.
  using Changed = std::function<void()>;

  // Starts PROGRAM -helper FLAGFILE -parent PID with the pipe on its standard
  // input and its standard output and error collected.
  static halvo::Result<std::shared_ptr<LogindHelper>> start(const std::string& program, const std::string& flagFile,
                                                            pid_t parent, Changed changed);

  // Follows what the helper says until it ends, then reaps it; its end reads
  // as the Mac helper's does (helperProblem).
  HelperEnd wait() override;

  // Where the helper's lock stands, as it last said: None until it says
  // "held" and once it has ended.
  LockState lockState() const;

 private:
  LogindHelper(halvo::Child child, Changed changed) : child_(std::move(child)), changed_(std::move(changed)) {}
  void heard(std::string_view line);
  void moveTo(LockState state);

  halvo::Child child_;  // its standard input's write end is held until this goes
  Changed changed_;
  mutable std::mutex mu_;
  LockState lock_ = LockState::None;
};

}  // namespace zuvo
