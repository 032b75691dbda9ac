#pragma once
// HalvoRestoreWatch decides, each time it looks at a worker's restart count
// and run state, whether the worker is installed again from the app's files,
// given up on, or steady again after that. A worker restarted `threshold`
// times is installed again once; if it is then restarted `threshold` times
// more, the watch gives up, and stays given up until one run has stayed up
// kSteadyRun: then the worker counts as steady and the watch counts afresh
// from the restarts it has seen. A count that went down means the supervisor
// started counting afresh after a healthy run, and below the threshold the
// watch starts over too.

#include <QtGlobal>

#include <chrono>
#include <optional>

#include "halvo/client/worker_state.hpp"

class HalvoRestoreWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { Nothing, Restore, GiveUp, Steady };

  // How long a run must stay up before a worker given up on counts as working
  // again. A worker that keeps stopping often reports its state before it
  // ends, so one report says nothing; a run this long is also the one after
  // which the supervisor resets its back-off and its restart count.
  static constexpr std::chrono::seconds kSteadyRun{30};

  explicit HalvoRestoreWatch(qint64 threshold) : threshold_(threshold) {}

  // The step for this look at `now`; a restore, done or failed, counts from
  // `restarts` on.
  Step look(qint64 restarts, WorkerState state, Clock::time_point now);

 private:
  Step countRestarts(qint64 restarts);
  Step watchForSteadyRun(qint64 restarts, WorkerState state, Clock::time_point now);

  qint64 threshold_;
  qint64 baseline_ = 0;
  bool givenUp_ = false;
  // While given up: the restart count of the last look, and since when the
  // run seen then has been up.
  qint64 seenRestarts_ = 0;
  std::optional<Clock::time_point> upSince_;
};
