#include "zuvo/worker/mac/system_tools.hpp"

#include <signal.h>

#include <cstdlib>

namespace zuvo {

std::optional<halvo::TimeLimit> tools::timeLimit(std::string_view tool) {
  // sudo's command runs as root: only sudo can end it, and does on SIGTERM.
  if (tool == kSudo) return halvo::TimeLimit{kQuickToolLimit, SIGTERM};
  if (tool == kPmset || tool == kIoreg) return halvo::TimeLimit{kQuickToolLimit, SIGKILL};
  return std::nullopt;
}

halvo::Lifetime tools::lifetime(std::string_view tool) {
  // An answer to a prompt whose worker is gone must not write the rule.
  return tool == kOsascript ? halvo::Lifetime::EndsWithParent : halvo::Lifetime::Own;
}

SystemTools::SystemTools(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  root_ = root.empty() || root == "/" ? "/" : std::string(root);
}

SystemTools SystemTools::fromEnvironment() {
#if defined(__APPLE__)
  return SystemTools("/");
#else
  const char* root = std::getenv(tools::kSystemRootVar);
  return SystemTools(root ? root : "/");
#endif
}

std::string SystemTools::path(std::string_view fixed) const {
  if (root_ == "/") return std::string(fixed);
  return root_ + std::string(fixed);
}

halvo::RunOutput SystemTools::run(std::string_view tool, std::vector<std::string> args, halvo::Collect collect,
                                  const halvo::CancelToken& cancel) const {
  return halvo::run({.path = path(tool), .args = std::move(args), .lifetime = tools::lifetime(tool)}, collect,
                    tools::timeLimit(tool), std::nullopt, cancel);
}

halvo::Result<halvo::Child> SystemTools::start(std::string_view tool, std::vector<std::string> args) const {
  // The worker's standard output carries envelopes, so a tool must never write there.
  return halvo::Child::spawn({.path = path(tool),
                              .args = std::move(args),
                              .in = halvo::Stdio::Null,
                              .out = halvo::Stdio::Null,
                              .err = halvo::Stdio::Null});
}

}  // namespace zuvo
