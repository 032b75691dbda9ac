#pragma once
// The one place in the worker that runs the Mac's system tools. Every tool runs
// by its fixed absolute path, resolved under a system root that its user is
// given. On a Mac the worker's root is always "/", so no environment can
// choose which sudo or osascript runs; elsewhere the worker's main reads it
// once from ZUVO_SYSTEM_ROOT, so the same worker runs against a simulated Mac,
// and tests hand each simulated Mac's root to what acts on it.
//
// The tools that should answer at once (pmset, ioreg, sudo -n) run with a time
// limit, so a hung tool can never hang the worker or leave sleep disabled: at
// the limit sudo gets SIGTERM, which it passes on to its command as root and
// then ends; what runs as the user gets SIGKILL. The run is reaped and fails.
// The administrator prompt (osascript) waits for a person and has no limit;
// it ends with the worker (halvo::Lifetime::EndsWithParent), however the
// worker ends, so that no answer given after the worker is gone writes
// anything, and a run of it can be cancelled.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/process.hpp"

namespace zuvo {

namespace tools {

inline constexpr std::string_view kCaffeinate = "/usr/bin/caffeinate";
inline constexpr std::string_view kIoreg = "/usr/sbin/ioreg";
inline constexpr std::string_view kPmset = "/usr/bin/pmset";
inline constexpr std::string_view kSudo = "/usr/bin/sudo";
inline constexpr std::string_view kOsascript = "/usr/bin/osascript";
inline constexpr std::string_view kVisudo = "/usr/sbin/visudo";
inline constexpr std::string_view kSudoersDir = "/private/etc/sudoers.d";

// The environment variable that names the system root off a Mac.
inline constexpr const char* kSystemRootVar = "ZUVO_SYSTEM_ROOT";

// How long a tool that should answer at once may take.
inline constexpr std::chrono::seconds kQuickToolLimit{5};

// The time limit a run of the tool gets, if any.
std::optional<halvo::TimeLimit> timeLimit(std::string_view tool);
// How long a run of the tool may live: osascript only as long as the worker.
halvo::Lifetime lifetime(std::string_view tool);

}  // namespace tools

// SystemTools runs the system tools of one machine, the one under its root: a
// small value, copied to everything that acts on that machine, so that every
// tool of one user comes from the same machine and two machines (simulated)
// can be acted on side by side in one process.
class SystemTools {
 public:
  // The tools under `root`; trailing slashes do not count, and "" is "/".
  explicit SystemTools(std::string_view root);

  // The tools of the machine this process runs on: "/" on a Mac, whatever the
  // environment says; elsewhere the folder that ZUVO_SYSTEM_ROOT names, or "/".
  // The worker's main reads this once, for the worker and its helper alike.
  static SystemTools fromEnvironment();

  // The root: "/" for the machine itself, else a simulated Mac's folder.
  const std::string& root() const { return root_; }
  // A fixed system path resolved under the root.
  std::string path(std::string_view fixed) const;

  // Runs a tool to its end, or to its time limit or `cancel`, with standard
  // input from /dev/null and the caller's environment, collecting its output
  // as asked.
  halvo::RunOutput run(std::string_view tool, std::vector<std::string> args, halvo::Collect collect,
                       const halvo::CancelToken& cancel = halvo::CancelToken()) const;
  // Starts a tool without waiting for it (the hold's caffeinate).
  halvo::Result<halvo::Child> start(std::string_view tool, std::vector<std::string> args) const;

 private:
  std::string root_;
};

}  // namespace zuvo
