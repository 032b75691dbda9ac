#pragma once
// A logind lock kept in hand: taken at once, then watched on a task of its own
// and taken again when logind lets go of it. logind holds the other end of the
// lock's descriptor (a FIFO), so the descriptor reports a hang-up or an error
// once logind has dropped the lock or ended; and a change of the owner of
// org.freedesktop.login1 means the logind that held the lock is gone. Either
// way the lock counts as lost, and it is taken again as soon as a logind
// answers: at once after a hang-up, else when the bus shows logind back.

#include <functional>
#include <memory>
#include <string>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/linux/logind.hpp"

namespace zuvo {

// Where a lock of the worker's stands: not taken (or let go), in hand, or
// lost and not taken again yet.
enum class LockState { None, Held, Lost };

class KeptLock {
 public:
  // Told each new state, from the task that saw the change: Held once taken
  // (on the taking task, before take() returns), Lost and Held again as
  // logind lets go of it and gives it back, None when a lost lock is let go.
  using Told = std::function<void(LockState)>;

  // Takes a lock on `what` in block mode over a system-bus connection of its
  // own, which may let polkit ask the user first (the lid lock), and watches it
  // from then on. Fails as logind::inhibit does when the first take fails.
  static halvo::Result<std::shared_ptr<KeptLock>> take(const char* what, std::string why,
                                                       logind::Interaction interaction, Told told);
  // Lets go of the lock at once and ends the watch.
  ~KeptLock();
  KeptLock(const KeptLock&) = delete;
  KeptLock& operator=(const KeptLock&) = delete;

  LockState state() const;
  // Lets go of the lock at once; later calls do nothing.
  void release();

 private:
  struct Body;
  explicit KeptLock(std::shared_ptr<Body> body) : body_(std::move(body)) {}
  std::shared_ptr<Body> body_;  // shared with the watch
};

}  // namespace zuvo
