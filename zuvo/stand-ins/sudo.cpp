#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/platform.hpp"
#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"
#include "zuvo/stand-ins/sudoers.hpp"

namespace fs = std::filesystem;

namespace zuvo::sim {

std::vector<std::string> ruleFilesInForce(const SimRoot& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root.hostPath(kSudoersDir), ec)) {
    std::string name = e.path().filename().string();
    if (name.find('.') != std::string::npos || name.ends_with('~')) continue;
    auto st = halvo::statFile(e.path().string());
    if (!st || !S_ISREG(st->st_mode) || (st->st_mode & S_IWOTH)) continue;
    files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  std::erase_if(files, [](const std::string& f) { return checkSudoersFile(f).status != 0; });
  return files;
}

namespace {

std::vector<SudoEntry> rulesInForce(const SimRoot& root) {
  std::vector<SudoEntry> out;
  for (const auto& f : ruleFilesInForce(root)) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto entries = parseSudoers(text.str());
    if (entries) out.insert(out.end(), entries->begin(), entries->end());
  }
  return out;
}

constexpr std::string_view kPasswordRequired = "sudo: a password is required\n";

// What a command line for sudo asks for.
struct SudoCall {
  bool nonInteractive = false;
  bool list = false;
  std::vector<std::string> command;
};

// Reads sudo's options and the command after them. Prints why and gives
// nothing when the simulated Mac cannot do what they ask.
std::optional<SudoCall> readCall(const std::vector<std::string>& args) {
  SudoCall call;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with('-'); i++) {
    if (args[i] == "-n") call.nonInteractive = true;
    else if (args[i] == "-l") call.list = true;
    else if (args[i] == "--") {
      i++;
      break;
    } else {
      fmt::print(stderr, "sudo: the simulated Mac understands only -n and -l, not: sudo {}\n", shellLine(args));
      return std::nullopt;
    }
  }
  call.command.assign(args.begin() + static_cast<long>(i), args.end());
  if (call.command.empty()) {
    fmt::print(stderr, "sudo: the simulated Mac needs a command, as in: sudo -n [-l] /usr/bin/pmset -g\n");
    return std::nullopt;
  }
  return call;
}

// Whether the rules in force let the calling user run command as root without
// a password.
bool allowedWithoutPassword(const SimRoot& root, const std::vector<std::string>& command) {
  auto user = halvo::platform::lookupUser(::getuid());
  std::string login = user ? user->login : "";
  std::vector<std::string> cmdArgs(command.begin() + 1, command.end());
  return permission(rulesInForce(root), login, command[0], cmdArgs) == Permission::NoPassword;
}

// Replaces this process by command, as root of the simulated Mac: what it
// prints and how it ends are sudo's. Returns only when it cannot.
int execAsRoot(const SimRoot& root, std::vector<std::string> command) {
  std::string path = root.hostPath(command[0]);
  if (!halvo::checkAccess(path, X_OK)) {
    fmt::print(stderr, "sudo: {}: command not found\n", command[0]);
    return 1;
  }
  std::fflush(nullptr);
  std::vector<std::string> env = rootEnvironment();
  std::vector<char*> argv, envp;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(path.c_str(), argv.data(), envp.data());
  fmt::print(stderr, "sudo: unable to execute {}: {}\n", command[0], std::strerror(errno));
  return 1;
}

}  // namespace

// sudo -n -l CMD ARGS... and sudo -n CMD ARGS...
int sudo(const SimRoot& root, const std::vector<std::string>& args) {
  auto call = readCall(args);
  if (!call) return 1;
  const std::vector<std::string>& command = call->command;
  if (!call->nonInteractive) {
    // There is nobody to type a password.
    fmt::print(stderr,
               "sudo: a terminal is required to read the password; either use the -S option to read from "
               "standard input or configure an askpass helper\n{}",
               kPasswordRequired);
    return 1;
  }
  if (!command[0].starts_with('/')) {
    fmt::print(stderr, "sudo: {}: command not found\n", command[0]);
    return 1;
  }
  if (!allowedWithoutPassword(root, command)) {
    fmt::print(stderr, "{}", kPasswordRequired);
    return 1;
  }
  if (call->list) {
    fmt::print("{}\n", shellLine(command));
    return 0;
  }
  return execAsRoot(root, std::move(call->command));
}

}  // namespace zuvo::sim
