#pragma once
// HalvoRestoreWatch decides, each time it looks at a worker's restart count,
// whether the worker is installed again from the app's files or given up on.
// A worker restarted `threshold` times is installed again once; if it is then
// restarted `threshold` times more, the watch gives up and stays given up.
// A count that went down means the supervisor started counting afresh after a
// healthy run, and below the threshold the watch starts over too.

#include <QtGlobal>

class HalvoRestoreWatch {
 public:
  enum class Step { Nothing, Restore, GiveUp };

  explicit HalvoRestoreWatch(qint64 threshold) : threshold_(threshold) {}

  // The step for this look; a restore, done or failed, counts from `restarts` on.
  Step look(qint64 restarts);

 private:
  qint64 threshold_;
  qint64 baseline_ = 0;
  bool givenUp_ = false;
};
