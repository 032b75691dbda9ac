#include "halvo/client/restore_watch.hpp"

HalvoRestoreWatch::Step HalvoRestoreWatch::look(qint64 restarts) {
  if (givenUp_) return Step::Nothing;
  if (restarts < baseline_) {
    if (restarts < threshold_) {
      baseline_ = 0;
      return Step::Nothing;
    }
  } else if (restarts < threshold_) {
    return Step::Nothing;
  } else if (baseline_ != 0) {
    if (restarts < threshold_ + baseline_) return Step::Nothing;
    givenUp_ = true;
    return Step::GiveUp;
  }
  baseline_ = restarts;
  return Step::Restore;
}
