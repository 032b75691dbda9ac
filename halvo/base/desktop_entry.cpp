/*
 * Converts between an argument list and an Exec value through two layers of escaping. Writing
 * doubles `%`, quotes the argument where needed, joins with spaces and then escapes the whole
 * string; reading undoes these steps in the reverse order. Keep the two directions matched, or
 * values stop reading back as the arguments they came from.
 */
#include "halvo/base/desktop_entry.hpp"

namespace halvo::desktop_entry {

namespace {

// `%` is absent because doubling alone protects it: 100% becomes 100%% without quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`=()";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool needsQuotes(std::string_view arg) {
  // An empty argument must be written as a pair of quotes, or it would vanish between the
  // separating spaces.
  return arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
}

std::string quoted(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + '"';
}

// One argument as the Exec quoting rules write it, % doubled first.
std::string execArgument(std::string_view arg) {
  std::string doubled;
  for (char c : arg) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  return needsQuotes(doubled) ? quoted(doubled) : doubled;
}

std::string unescapedValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    // An unknown pair keeps its backslash, so a quoting escape such as `\$` survives for
    // nextArgument to resolve. A lone backslash at the end is kept too.
    const char next = value[++i];
    if (next == 's') out += ' ';
    else if (next == 'n') out += '\n';
    else if (next == 't') out += '\t';
    else if (next == 'r') out += '\r';
    else if (next == '\\') out += '\\';
    else out += std::string{'\\', next};
  }
  return out;
}

std::string undoubled(std::string arg) {
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    // Skips the second of a pair, so %%f gives %f and %%% gives %%, while a single %U is left
    // alone.
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

// The argument that starts at exec[i] (not a space), with i moved past it;
// none when its quote is not closed.
std::optional<std::string> nextArgument(const std::string& exec, std::size_t& i) {
  std::string arg;
  // Outside quotes, backslashes and later quote characters are taken literally; only a space ends
  // the argument.
  if (exec[i] != '"') {
    while (i < exec.size() && exec[i] != ' ') arg += exec[i++];
    return arg;
  }
  for (++i; i < exec.size(); ++i) {
    if (exec[i] == '"') {
      ++i;
      return arg;
    }
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    arg += exec[i];
  }
  return std::nullopt;
}

}  // namespace

std::string escapedValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string execValue(const std::vector<std::string>& args) {
  std::string exec;
  for (const auto& arg : args) {
    if (!exec.empty()) exec += ' ';
    exec += execArgument(arg);
  }
  // Escaping comes last, so a backslash added by quoting is itself doubled: `$` becomes `\$`, then
  // `\\$`.
  return escapedValue(exec);
}

std::optional<std::vector<std::string>> execArguments(std::string_view value) {
  const std::string exec = unescapedValue(value);
  std::vector<std::string> args;
  for (std::size_t i = 0;;) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i == exec.size()) break;
    auto arg = nextArgument(exec, i);
    if (!arg) return std::nullopt;
    args.push_back(undoubled(std::move(*arg)));
  }
  if (args.empty()) return std::nullopt;
  return args;
}

}  // namespace halvo::desktop_entry
