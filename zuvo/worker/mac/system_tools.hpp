#pragma once
// The one place in the worker that runs the Mac's system tools. Every tool runs
// by its fixed absolute path, resolved under the system root. On a Mac the root
// is always "/", so no environment can choose which sudo or osascript runs;
// elsewhere it is the folder named by ZUVO_SYSTEM_ROOT (read once, when first
// needed), so the same worker runs against a simulated Mac.
//
// The tools that should answer at once (pmset, ioreg, sudo -n) run with a time
// limit, so a hung tool can never hang the worker or leave sleep disabled: at
// the limit sudo gets SIGTERM, which it passes on to its command as root and
// then ends; what runs as the user gets SIGKILL. The run is reaped and fails.
// The administrator prompt (osascript) waits for a person and has no limit.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/process.hpp"

namespace zuvo::tools {

inline constexpr std::string_view kCaffeinate = "/usr/bin/caffeinate";
inline constexpr std::string_view kIoreg = "/usr/sbin/ioreg";
inline constexpr std::string_view kPmset = "/usr/bin/pmset";
inline constexpr std::string_view kSudo = "/usr/bin/sudo";
inline constexpr std::string_view kOsascript = "/usr/bin/osascript";
inline constexpr std::string_view kVisudo = "/usr/sbin/visudo";
inline constexpr std::string_view kSudoersDir = "/private/etc/sudoers.d";

// How long a tool that should answer at once may take.
inline constexpr std::chrono::seconds kQuickToolLimit{5};

// The time limit a run of the tool gets, if any.
std::optional<halvo::TimeLimit> timeLimit(std::string_view tool);

// The system root: "/" or ZUVO_SYSTEM_ROOT.
const std::string& systemRoot();
// A fixed system path resolved under the system root.
std::string systemPath(std::string_view fixed);

// Runs a tool to its end, or to its time limit, with standard input from
// /dev/null and the worker's environment, collecting its output as asked.
halvo::RunOutput runTool(std::string_view tool, std::vector<std::string> args, halvo::Collect collect);
// Starts a tool without waiting for it (the hold's caffeinate).
halvo::Result<halvo::Child> startTool(std::string_view tool, std::vector<std::string> args);

}  // namespace zuvo::tools
