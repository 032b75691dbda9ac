#include "zuvo/stand-ins/sudoers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/process.hpp"

namespace zuvo::sim {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

bool isUpperWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return s[0] >= 'A' && s[0] <= 'Z';
}

bool isTag(std::string_view s) {
  static const std::string_view tags[] = {"NOPASSWD",   "PASSWD",      "SETENV",     "NOSETENV",     "EXEC",
                                          "NOEXEC",     "LOG_INPUT",   "NOLOG_INPUT", "LOG_OUTPUT", "NOLOG_OUTPUT",
                                          "MAIL",       "NOMAIL",      "FOLLOW",     "NOFOLLOW",     "INTERCEPT",
                                          "NOINTERCEPT"};
  for (auto t : tags)
    if (s == t) return true;
  return false;
}

// Splits at unescaped separators outside parentheses.
std::vector<std::string> splitTop(std::string_view s, char sep) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      out.back() += c;
      out.back() += s[++i];
      continue;
    }
    if (c == '(') depth++;
    if (c == ')') depth--;
    if (c == sep && depth == 0) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// Words split at white space, with backslash escapes taken off.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false;
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (kSpace.find(c) != std::string_view::npos) {
      if (in) out.push_back(std::move(cur));
      cur.clear();
      in = false;
      continue;
    }
    in = true;
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    cur += c;
  }
  if (in) out.push_back(std::move(cur));
  return out;
}

// Logical lines: a backslash at the end of a line continues it. A joined line
// stands at its first line's index and the lines it swallowed stay as blanks,
// so indexes remain line numbers.
std::vector<std::string> logicalLines(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t swallowed = 0;
  auto finish = [&] {
    out.push_back(std::move(cur));
    cur.clear();
    out.resize(out.size() + swallowed);
    swallowed = 0;
  };
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    bool more = line.ends_with('\\');
    if (more) line.remove_suffix(1);
    cur += line;
    if (more) {
      swallowed++;
      continue;
    }
    finish();
  }
  if (!cur.empty() || swallowed > 0) finish();
  return out;
}

std::string_view stripComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); i++) {
    if (line[i] != '#') continue;
    bool uid = i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9';
    if (!uid) return line.substr(0, i);
  }
  return line;
}

// The users named left of a specification's '=' ("a, b host" -> a and b);
// nothing on a syntax error. The hosts are checked, not kept.
std::optional<std::vector<std::string>> specUsers(std::string_view left) {
  // "a, b host" -> users "a,b", hosts "host".
  std::string compact;
  for (std::size_t i = 0; i < left.size(); i++) {
    compact += left[i];
    if (left[i] == ',')
      while (i + 1 < left.size() && kSpace.find(left[i + 1]) != std::string_view::npos) i++;
  }
  auto lw = words(compact);
  if (lw.size() != 2) return std::nullopt;
  std::vector<std::string> users;
  for (auto& u : splitTop(lw[0], ',')) {
    if (trim(u).empty()) return std::nullopt;
    users.emplace_back(trim(u));
  }
  for (auto& h : splitTop(lw[1], ','))
    if (trim(h).empty()) return std::nullopt;
  return users;
}

// Takes a leading "(users:groups)" off rest and sets asRoot from it; false
// when it is not closed. Without one, asRoot stays as the command before left it.
bool takeRunas(std::string_view& rest, bool& asRoot) {
  if (!rest.starts_with('(')) return true;
  std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return false;
  std::string_view runas = rest.substr(1, close - 1);
  std::string_view runUsers = runas.substr(0, runas.find(':'));
  asRoot = trim(runUsers).empty() && runas.find(':') == std::string_view::npos;
  for (auto& r : splitTop(runUsers, ',')) {
    auto t = trim(r);
    if (t == "root" || t == "ALL" || t == "#0") asRoot = true;
  }
  rest = trim(rest.substr(close + 1));
  return true;
}

// Takes the leading tags ("NOPASSWD:", ...) off rest; the password tags set
// noPassword, which otherwise stays as the command before left it.
void takeTags(std::string_view& rest, bool& noPassword) {
  while (true) {
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view tag = trim(rest.substr(0, colon));
    if (!isTag(tag)) return;
    if (tag == "NOPASSWD") noPassword = true;
    if (tag == "PASSWD") noPassword = false;
    rest = trim(rest.substr(colon + 1));
  }
}

// The entry for a command and its arguments; nothing on a syntax error.
std::optional<SudoEntry> commandEntry(std::string_view command, const std::vector<std::string>& users, bool asRoot,
                                      bool noPassword) {
  auto w = words(command);
  if (w.empty()) return std::nullopt;
  SudoEntry e{users, asRoot, noPassword, w[0], std::nullopt};
  if (!w[0].starts_with('/')) {
    // "ALL" or an alias stands alone; anything else must be fully qualified.
    if (!(w[0] == "ALL" || isUpperWord(w[0])) || w.size() > 1) return std::nullopt;
  }
  if (w.size() > 1) {
    e.args = std::vector<std::string>(w.begin() + 1, w.end());
    if (*e.args == std::vector<std::string>{"\"\""}) e.args->clear();
  }
  return e;
}

// Parses one user specification into entries; false on a syntax error.
bool parseSpec(std::string_view line, std::vector<SudoEntry>& out) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  auto users = specUsers(line.substr(0, eq));
  if (!users) return false;
  // The run-as user and the tags carry over from one command to the next.
  bool asRoot = true, noPassword = false;
  for (auto& piece : splitTop(line.substr(eq + 1), ',')) {
    std::string_view rest = trim(piece);
    if (!takeRunas(rest, asRoot)) return false;
    takeTags(rest, noPassword);
    auto entry = commandEntry(rest, *users, asRoot, noPassword);
    if (!entry) return false;
    out.push_back(std::move(*entry));
  }
  return true;
}

}  // namespace

halvo::Result<std::vector<SudoEntry>> parseSudoers(std::string_view text) {
  std::vector<SudoEntry> out;
  auto lines = logicalLines(text);
  for (std::size_t n = 0; n < lines.size(); n++) {
    std::string_view raw = trim(lines[n]);
    if (raw.starts_with("#include") || raw.starts_with("@include")) continue;
    std::string_view line = trim(stripComment(raw));
    if (line.empty()) continue;
    if (line.starts_with("Defaults")) continue;
    bool alias = false;
    for (std::string_view kw : {"User_Alias", "Runas_Alias", "Host_Alias", "Cmnd_Alias", "Cmd_Alias"}) {
      if (line.starts_with(kw)) alias = true;
    }
    if (alias) {
      if (line.find('=') == std::string_view::npos) return halvo::fail(halvo::formatError("{}: syntax error", n + 1));
      continue;
    }
    if (!parseSpec(line, out)) return halvo::fail(halvo::formatError("{}: syntax error", n + 1));
  }
  return out;
}

Permission permission(const std::vector<SudoEntry>& entries, std::string_view login, std::string_view command,
                      const std::vector<std::string>& args) {
  Permission p = Permission::Denied;
  for (const auto& e : entries) {
    bool user = false;
    for (const auto& u : e.users) user = user || u == login || u == "ALL";
    if (!user || !e.asRoot) continue;
    bool cmd = e.command == "ALL" || (e.command == command && (!e.args || *e.args == args));
    if (!cmd) continue;
    p = e.noPassword ? Permission::NoPassword : Permission::Password;
  }
  return p;
}

SudoersCheck builtinSudoersCheck(const std::string& path) {
  auto text = halvo::readFile(path);
  if (!text) return {1, "", fmt::format("visudo: unable to open {}: {}\n", path, std::strerror(text.error().errnoValue()))};
  auto parsed = parseSudoers(*text);
  if (!parsed) return {1, "", fmt::format("{}:{}\n", path, parsed.error().text())};
  return {0, fmt::format("{}: parsed OK\n", path), ""};
}

SudoersCheck checkSudoersFile(const std::string& path) {
  const char* chosen = std::getenv("ZUVO_SIM_VISUDO");
  std::string visudo = chosen && *chosen ? chosen : "/usr/sbin/visudo";
  if (visudo == "builtin" || !halvo::checkAccess(visudo, X_OK)) return builtinSudoersCheck(path);
  auto r = halvo::run({.path = visudo, .args = {"-cf", path}}, halvo::Collect::Separate);
  int status = 0;
  if (!r.status) {
    auto code = r.status.error().text();
    status = code.starts_with("exit status ") ? std::atoi(code.c_str() + 12) : 1;
    if (status == 0) status = 1;
    if (r.err.empty()) r.err = code + "\n";
  }
  return {status, std::move(r.out), std::move(r.err)};
}

}  // namespace zuvo::sim
