#pragma once
// The one AppleScript that the simulated Mac's osascript runs: the two-line
// body that writes a sudo rule through a root shell,
//   set f to quoted form of "PATH"
//   do shell script "umask 077; mkdir -p " & quoted form of "DIR" & ...
//     [with administrator privileges]
// read back into its two string literals.

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::sim {

struct RuleScript {
  std::string path;
  std::string dir;
  bool administrator = false;
};

// The fixed part of the shell command after the folder's literal.
inline constexpr std::string_view kRuleShellTail =
    R"( & " && printf '%s' " & quoted form of item 1 of argv & " > " & f & ".tmp && chmod 0440 " & f & ".tmp && /usr/sbin/visudo -cf " & f & ".tmp && mv " & f & ".tmp " & f)";

// The literals of the rule-writing body, or nullopt for any other script.
std::optional<RuleScript> parseRuleScript(std::string_view body);

}  // namespace zuvo::sim
