#include "zuvo/worker/mac/system_tools.hpp"

#include <signal.h>

#include <cstdlib>

namespace zuvo::tools {

#if defined(__APPLE__)
const std::string& systemRoot() {
  static const std::string root = "/";
  return root;
}
#else
const std::string& systemRoot() {
  // Read once: every tool of one worker must come from the same machine,
  // simulated or not, even if the environment changes later.
  static const std::string root = [] {
    const char* r = std::getenv("ZUVO_SYSTEM_ROOT");
    return std::string(r && *r ? r : "/");
  }();
  return root;
}
#endif

std::optional<halvo::TimeLimit> timeLimit(std::string_view tool) {
  // sudo's command runs as root: only sudo can end it, and does on SIGTERM.
  if (tool == kSudo) return halvo::TimeLimit{kQuickToolLimit, SIGTERM};
  if (tool == kPmset || tool == kIoreg) return halvo::TimeLimit{kQuickToolLimit, SIGKILL};
  return std::nullopt;
}

std::string systemPath(std::string_view fixed) {
  const std::string& root = systemRoot();
  std::string_view base(root);
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base == "/") return std::string(fixed);
  return std::string(base) + std::string(fixed);
}

halvo::RunOutput runTool(std::string_view tool, std::vector<std::string> args, halvo::Collect collect) {
  return halvo::run({.path = systemPath(tool), .args = std::move(args)}, collect, timeLimit(tool));
}

halvo::Result<halvo::Child> startTool(std::string_view tool, std::vector<std::string> args) {
  // The worker's standard output carries envelopes, so a tool must never write there.
  return halvo::Child::spawn({.path = systemPath(tool),
                              .args = std::move(args),
                              .in = halvo::Stdio::Null,
                              .out = halvo::Stdio::Null,
                              .err = halvo::Stdio::Null});
}

}  // namespace zuvo::tools
