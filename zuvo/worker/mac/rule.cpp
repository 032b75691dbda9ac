/*
 * Builds a sudoers rule for one login name and puts it in place through osascript. installRule
 * drives the rest: it looks up the user, refuses a name that ruleSafeLogin rejects, has writeRule
 * run the script from writeRuleArgs, and then asks sudo through ruleInstalled whether the rule
 * counts. The name check has to come before ruleText, which inserts the login unescaped. Errors
 * travel up as halvo::Result values, and ruleProblem turns one into a sentence.
 */
#include "zuvo/worker/mac/rule.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "halvo/base/text.hpp"
#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/texts.hpp"

namespace zuvo {

// sudo skips files in this folder whose names contain a dot, so the rule's own name has none,
// while the ".tmp" copy made by the script is not read as a rule.
std::string ruleFile() { return fmt::format("{}/zuvo-{}", tools::kSudoersDir, ::getuid()); }

std::string ruleText(std::string_view login) {
  return fmt::format(
      "# Written by zuvo, so that it can keep this Mac awake after its lid is closed\n"
      "# without asking for an administrator's password each time. Remove this file to undo it.\n"
      "{} ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0, "
      "/usr/bin/pmset sleepnow\n",
      login);
}

bool ruleSafeLogin(std::string_view login) {
  if (login.empty() || login.front() == '-') return false;
  // Digits and punctuation set neither flag, so "A1" is refused as capitals only, while "123" and
  // "aLL" pass.
  bool upper = false, lower = false;
  for (char c : login) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  // sudoers reads "ALL", and any name in capitals, as something other than a
  // user: every user, or an alias that someone else may define.
  return !(upper && !lower);
}

bool ruleInstalled(const SystemTools& system) {
  // -l asks about the command instead of running it, so the sleep setting is not touched, and -n
  // makes sudo fail where it would otherwise prompt.
  auto out = system.run(tools::kSudo, {"-n", "-l", std::string(tools::kPmset), "-a", "disablesleep", "1"},
                            halvo::Collect::Combined);
  return out.status.has_value();
}

namespace {
// An AppleScript string literal.
std::string scriptLiteral(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view folderOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Everything after the folder is made runs as one && chain, so a rule that
// visudo rejects is never moved into place.
constexpr std::string_view kShellTail =
    R"( & " && printf '%s' " & quoted form of item 1 of argv & " > " & f & ".tmp && chmod 0440 " & f & ".tmp && /usr/sbin/visudo -cf " & f & ".tmp && mv " & f & ".tmp " & f)";
}  // namespace

std::vector<std::string> writeRuleArgs(std::string_view path, std::string_view text, Privileges privileges) {
  // The path is protected for two readers: scriptLiteral escapes it for the AppleScript source,
  // and quoted form then quotes it for the shell.
  std::string body = "set f to quoted form of " + scriptLiteral(path) + "\n" +
                     "do shell script \"umask 077; mkdir -p \" & quoted form of " +
                     scriptLiteral(folderOf(path)) + std::string(kShellTail);
  if (privileges == Privileges::Administrator) body += " with administrator privileges";
  // osascript hands what follows the script to the run handler as argv, where the shell command
  // takes the text as item 1.
  return {"-e", "on run argv", "-e", std::move(body), "-e", "end run", std::string(text)};
}

halvo::Result<void> writeRule(const SystemTools& system, std::string_view path, std::string_view text,
                              Privileges privileges, const halvo::CancelToken& cancel) {
  auto out = system.run(tools::kOsascript, writeRuleArgs(path, text, privileges), halvo::Collect::Combined, cancel);
  if (out.status) return {};
  return halvo::fail(halvo::wrapErrors("{} ({})", halvo::trimSpace(out.out), out.status.error()));
}

halvo::Result<halvo::platform::User> currentUser() { return halvo::platform::lookupUser(::getuid()); }

halvo::Result<void> installRule(const SystemTools& system, const UserLookup& lookup,
                                const halvo::CancelToken& cancel) {
  auto user = lookup();
  if (!user) return halvo::fail(user.error());
  if (!ruleSafeLogin(user->login))
    return halvo::fail(halvo::formatError("the login name {} cannot go into a rule for sudo as it is",
                                     halvo::quotedText(user->login)));
  std::string path = ruleFile();
  if (auto r = writeRule(system, path, ruleText(user->login), Privileges::Administrator, cancel); !r) return r;
  if (!ruleInstalled(system)) return halvo::fail(halvo::formatError("the rule was written to {}, but sudo does not follow it", path));
  return {};
}

std::string ruleProblem(const halvo::Error& e) {
  const WorkerTexts& texts = workerTexts(Machine::Mac);
  // -128 is AppleScript's code for a cancelled dialog. It is looked for in the whole text, before
  // lastLine cuts that down.
  if (e.text().find("-128") != std::string::npos) return std::string(texts.passwordNotGiven);
  return fillIn(texts.ruleNotWritten, halvo::lastLine(e.text()));
}

}  // namespace zuvo
