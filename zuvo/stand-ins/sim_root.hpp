#pragma once
// SimRoot is one simulated Mac: a folder that holds the stand-in tools at the
// Mac's paths (usr/bin, usr/sbin), the sudo rule folder (private/etc/sudoers.d)
// and, in ".zuvo-sim", the machine's state, its process records and the
// command log. Every change to the state happens under an flock on the state
// lock file, so stand-ins and control commands running at once never lose an
// update, and several roots live side by side without sharing anything.

#include <sys/types.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/failures.hpp"
#include "zuvo/stand-ins/sim_state.hpp"

namespace zuvo::sim {

struct ToolInfo {
  std::string_view name;     // as zuvo-sim knows it: "pmset"
  std::string_view macPath;  // where the Mac keeps it: "/usr/bin/pmset"
};
inline constexpr std::array<ToolInfo, 6> kTools = {{
    {"caffeinate", "/usr/bin/caffeinate"},
    {"pmset", "/usr/bin/pmset"},
    {"sudo", "/usr/bin/sudo"},
    {"osascript", "/usr/bin/osascript"},
    {"ioreg", "/usr/sbin/ioreg"},
    {"visudo", "/usr/sbin/visudo"},
}};
const ToolInfo* findTool(std::string_view name);

inline constexpr std::string_view kSudoersDir = "/private/etc/sudoers.d";

// A live process that the state shows: a caffeinate's assertion, an open prompt.
struct ProcessRecord {
  pid_t pid = 0;
  std::string data;  // what the process recorded about itself
};

class SimRoot {
 public:
  // Lays out a simulated Mac in dir (made if missing): the six stand-ins, each a
  // small shell script that runs `program tool DIR NAME ...` in its own process,
  // the sudo rule folder, and a fresh state with the given lid. Rules already in
  // the sudo rule folder are kept; records and the log start empty.
  static halvo::Result<SimRoot> init(std::string_view dir, Lid lid, std::string_view program);
  // A root made by init.
  static halvo::Result<SimRoot> open(std::string_view dir);

  const std::string& dir() const { return dir_; }
  // A Mac path as a path on this machine: absolute paths lie under the root.
  std::string hostPath(std::string_view macPath) const;
  // The reverse, for texts shown to the worker: the root's prefix taken off.
  std::string macText(std::string_view hostText) const;

  halvo::Result<SimState> read() const;
  // Reads, changes and writes the state as one step; returns the new state.
  halvo::Result<SimState> update(const std::function<void(SimState&)>& change) const;

  // The command log: one line per stand-in run.
  void log(std::string_view line) const;
  std::string logText() const;
  void clearLog() const;

  // Records of live processes of a kind ("assertions", "prompts"). A record
  // counts only while its process lives: one killed with SIGKILL leaves its file
  // behind, and the process's start time guards against a recycled id.
  halvo::Result<void> addRecord(std::string_view kind, pid_t pid, std::string_view data) const;
  void removeRecord(std::string_view kind, pid_t pid) const;
  std::vector<ProcessRecord> liveRecords(std::string_view kind) const;

  // Puts the stand-in for a tool in place, or takes it away.
  halvo::Result<void> writeStandIn(const ToolInfo& tool, std::string_view program) const;
  void removeStandIn(const ToolInfo& tool) const;

 private:
  explicit SimRoot(std::string dir) : dir_(std::move(dir)) {}
  std::string simDir() const { return dir_ + "/.zuvo-sim"; }
  std::string dir_;
};

// Whether a process is alive and not a zombie waiting for its parent.
bool processAlive(pid_t pid);

}  // namespace zuvo::sim
