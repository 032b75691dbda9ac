#include "halvo/supervisor/inprocess.hpp"

#include <mutex>

namespace halvo {

namespace {
struct Slot {
  std::mutex mu;
  WorkerFunction fn;
};
// Never destroyed: a supervisor task may still read the slot while the process exits.
Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}
}  // namespace

void setInProcessWorker(WorkerFunction fn) {
  std::lock_guard lk(slot().mu);
  slot().fn = std::move(fn);
}

WorkerFunction inProcessWorker() {
  std::lock_guard lk(slot().mu);
  return slot().fn;
}

}  // namespace halvo
