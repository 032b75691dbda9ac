#include "halvo/client/restore_watch.hpp"

HalvoRestoreWatch::Step HalvoRestoreWatch::look(qint64 restarts, WorkerState state, Clock::time_point now) {
  if (givenUp_) return watchForSteadyRun(restarts, state, now);
  const Step step = countRestarts(restarts);
  if (step == Step::GiveUp) {
    givenUp_ = true;
    seenRestarts_ = restarts;
    upSince_.reset();
  }
  return step;
}

HalvoRestoreWatch::Step HalvoRestoreWatch::countRestarts(qint64 restarts) {
  if (restarts < baseline_) {
    if (restarts < threshold_) {
      baseline_ = 0;
      return Step::Nothing;
    }
  } else if (restarts < threshold_) {
    return Step::Nothing;
  } else if (baseline_ != 0) {
    if (restarts < threshold_ + baseline_) return Step::Nothing;
    return Step::GiveUp;
  }
  baseline_ = restarts;
  return Step::Restore;
}

// A run counts from the first look that sees it up; a count that changed
// between two looks means a run ended in between, even when both see one up.
HalvoRestoreWatch::Step HalvoRestoreWatch::watchForSteadyRun(qint64 restarts, WorkerState state,
                                                            Clock::time_point now) {
  if (state != WorkerState::Running || restarts != seenRestarts_) upSince_.reset();
  seenRestarts_ = restarts;
  if (state != WorkerState::Running) return Step::Nothing;
  if (!upSince_) upSince_ = now;
  if (now - *upSince_ < kSteadyRun) return Step::Nothing;
  givenUp_ = false;
  baseline_ = restarts;
  upSince_.reset();
  return Step::Steady;
}
