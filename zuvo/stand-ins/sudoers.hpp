#pragma once
// The part of sudo's rules that the simulated Mac understands: user
// specifications of the form
//   LOGIN[,LOGIN...] HOST = [(RUNAS)] [TAG:]... COMMAND [ARGS], ...
// with the NOPASSWD and PASSWD tags, "ALL" for users, hosts and commands, and
// runas and tags carried over to later commands of the same line as sudo does.
// Defaults lines, aliases and include lines are accepted and not used. The last
// matching entry decides, as in sudo.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/failures.hpp"

namespace zuvo::sim {

// One command of a user specification.
struct SudoEntry {
  std::vector<std::string> users;
  bool asRoot = true;
  bool noPassword = false;
  std::string command;                           // "ALL", an absolute path, or an alias name
  std::optional<std::vector<std::string>> args;  // nullopt: any arguments; empty: none ("")
};

// The entries of a sudoers text, or "LINE: syntax error" with the logical
// line's number.
halvo::Result<std::vector<SudoEntry>> parseSudoers(std::string_view text);

enum class Permission { Denied, Password, NoPassword };
Permission permission(const std::vector<SudoEntry>& entries, std::string_view login, std::string_view command,
                      const std::vector<std::string>& args);

// What visudo -cf says about a file on this machine.
struct SudoersCheck {
  int status = 0;
  std::string out;
  std::string err;
};
// Runs Debian's visudo when it is installed, so the text meets sudo's real
// parser; without it (or with ZUVO_SIM_VISUDO=builtin) the parser above
// decides. ZUVO_SIM_VISUDO may also name another visudo program.
SudoersCheck checkSudoersFile(const std::string& path);
// The built-in check alone, with visudo's texts.
SudoersCheck builtinSudoersCheck(const std::string& path);

}  // namespace zuvo::sim
