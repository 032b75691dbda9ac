#pragma once
// The flag file through which the worker tells its closed-lid helper what it
// wants, and the only channel from the one to the other: the worker's process
// id while closed-lid mode is wanted, "handover" once mode "open" takes over,
// no file at all when the helper is to stop. The worker writes and removes it;
// the helper reads it twice a second.

#include <optional>
#include <string>

#include "halvo/base/failures.hpp"

namespace zuvo {

class HelperFlag {
 public:
  // What the file tells the helper.
  enum class Verdict {
    Wanted,    // closed-lid mode goes on
    Gone,      // the switch went off: stop, and the machine may be put to sleep
    HandOver,  // mode "open" took over: stop without putting the machine to sleep
  };

  // How a helper ends: quietly (handed over, its worker gone, a signal), or,
  // when the switch went off, putting the machine to sleep if its lid is closed.
  enum class Ending { Quietly, SleepIfLidClosed };

  explicit HelperFlag(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Closed-lid mode is wanted by this process: its id and a line feed, 0644.
  halvo::Result<void> want() const;
  // Mode "open" takes over from the running helper: "handover" and a line feed.
  halvo::Result<void> handOver() const;
  // Removes the file; one that is already gone is no failure.
  halvo::Result<void> remove() const;
  // What the file says now. A file that cannot be read counts as gone.
  Verdict verdict() const;
  // How the helper is to end, by the verdict; nullopt while closed-lid mode is wanted.
  std::optional<Ending> ending() const;

 private:
  std::string path_;
};

}  // namespace zuvo
