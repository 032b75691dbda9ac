#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "zuvo/stand-ins/rule_script.hpp"
#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

namespace fs = std::filesystem;

namespace zuvo::sim {

namespace {

struct ShellResult {
  int status = 0;
  std::string out;
  std::string err;
};

ShellResult failed(int status, std::string err) { return {status, "", std::move(err) + "\n"}; }

int exitCode(const halvo::RunOutput& r) {
  if (r.status) return 0;
  const std::string& t = r.status.error().text();
  if (t.starts_with("exit status ")) return std::atoi(t.c_str() + 12);
  // Only a failure to start remembers a system error.
  if (r.status.error().errnoValue() != 0) return 127;
  return 1;
}

// What the shell command of the rule script does: umask 077; mkdir -p DIR &&
// printf '%s' TEXT > F.tmp && chmod 0440 F.tmp && /usr/sbin/visudo -cf F.tmp &&
// mv F.tmp F, with every Mac path under the root.
ShellResult runRuleShell(const SimRoot& root, const RuleScript& script, const std::string& text, bool asRoot) {
  // do shell script starts in "/".
  auto mac = [](const std::string& p) { return p.starts_with('/') ? p : "/" + p; };
  std::string macDir = mac(script.dir), macTmp = mac(script.path) + ".tmp", macFile = mac(script.path);
  std::string dir = root.hostPath(macDir), tmp = root.hostPath(macTmp), file = root.hostPath(macFile);

  ::umask(077);
  if (!asRoot) {
    // The rule folder belongs to root on a Mac; a user can write nothing there.
    if (!fs::is_directory(dir)) return failed(1, fmt::format("mkdir: {}: Permission denied", macDir));
    return failed(1, fmt::format("sh: {}: Permission denied", macTmp));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed(1, fmt::format("mkdir: {}: {}", macDir, ec.message()));

  // Failures read as the Mac's shell and tools write them.
  auto reason = [](const halvo::Error& e) { return std::strerror(e.errnoValue()); };
  auto out = halvo::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!out && out.error().errnoValue() == EACCES) {
    // Root may write over a read-only file; this process may not be root. The
    // open again says whether the change helped.
    (void)halvo::changeMode(tmp, 0600);
    out = halvo::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }
  if (!out) return failed(1, fmt::format("sh: {}: {}", macTmp, reason(out.error())));
  if (auto w = halvo::writeAll(out->get(), text); !w) return failed(1, fmt::format("printf: {}", w.error().text()));
  out->reset();

  if (auto r = halvo::changeMode(tmp, 0440); !r) return failed(1, fmt::format("chmod: {}: {}", macTmp, reason(r.error())));

  auto check = halvo::run({.path = root.hostPath("/usr/sbin/visudo"), .args = {"-cf", macTmp}, .env = rootEnvironment()},
                          halvo::Collect::Separate);
  if (!check.status && exitCode(check) == 127) return failed(127, "sh: /usr/sbin/visudo: No such file or directory");
  ShellResult res{exitCode(check), check.out, check.err};
  if (res.status != 0) return res;

  if (auto r = halvo::renameFile(tmp, file); !r)
    return failed(1, fmt::format("mv: rename {} to {}: {}", macTmp, macFile, reason(r.error())));
  return res;
}

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// osascript -e "on run argv" -e BODY -e "end run" TEXT, for the rule script only.
int osascript(const SimRoot& root, const std::vector<std::string>& args) {
  std::optional<RuleScript> script;
  if (args.size() >= 6 && args[0] == "-e" && args[1] == "on run argv" && args[2] == "-e" && args[4] == "-e" &&
      args[5] == "end run") {
    script = parseRuleScript(args[3]);
  }
  if (!script) {
    fmt::print(stderr, "osascript: the simulated Mac runs only the script that writes the rule for sudo, not: "
                       "osascript {}\n", shellLine(args));
    return 1;
  }

  // osascript names the failing statement by its character range in the whole script.
  std::string whole = "on run argv\n" + args[3] + "\nend run";
  std::size_t from = whole.find("do shell script"), to = whole.find("\nend run");
  auto error = [&](std::string_view message) {
    fmt::print(stderr, "{}:{}: execution error: {}\n", from, to, message);
    return 1;
  };
  if (args.size() < 7) return error("Can\u2019t get item 1 of {}. (-1728)");

  if (script->administrator) {
    auto st = root.update([](SimState& s) { s.prompts++; });
    if (!st) return error(st.error().text());
    Prompt answer = st->prompt;
    if (answer == Prompt::Hold) {
      // The prompt stays open, as while the user reads it, until it is answered.
      if (auto r = root.addRecord("prompts", ::getpid(), ""); !r) return error(r.error().text());
      while (answer == Prompt::Hold) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto now = root.read();
        if (now) answer = now->prompt;
      }
      root.removeRecord("prompts", ::getpid());
    }
    if (answer == Prompt::Cancel) return error("User canceled. (-128)");
    if (answer == Prompt::Fail) return error("The administrator user name or password was incorrect. (-60007)");
  }

  ShellResult r = runRuleShell(root, *script, args[6], script->administrator);
  if (r.status != 0) {
    std::string_view why = trim(r.err.empty() ? r.out : r.err);
    return error(fmt::format("{} ({})", why, r.status));
  }
  // The script's result is what the shell printed, without its last line feed.
  if (std::string_view result = trim(r.out); !result.empty()) fmt::print("{}\n", result);
  return 0;
}

}  // namespace zuvo::sim
