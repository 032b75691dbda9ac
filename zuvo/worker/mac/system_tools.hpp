#pragma once
// The one place in the worker that runs the Mac's system tools. Every tool runs
// by its fixed absolute path, resolved under the system root: "/" by default,
// or the folder named by ZUVO_SYSTEM_ROOT (read once, when first needed), so the
// same worker runs against a simulated Mac on machines that are not Macs.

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

// The system root: "/" or ZUVO_SYSTEM_ROOT.
const std::string& systemRoot();
// A fixed system path resolved under the system root.
std::string systemPath(std::string_view fixed);

// Runs a tool to its end with standard input from /dev/null and the worker's
// environment, collecting its output as asked.
halvo::RunOutput runTool(std::string_view tool, std::vector<std::string> args, halvo::Collect collect);
// Starts a tool without waiting for it (the hold's caffeinate).
halvo::Result<halvo::Child> startTool(std::string_view tool, std::vector<std::string> args);

}  // namespace zuvo::tools
