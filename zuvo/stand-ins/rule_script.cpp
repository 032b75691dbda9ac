/*
 * Recognizes the rule-writing script by consuming it from the front: fixed text, path literal,
 * fixed text, folder literal, shell tail, optional privileges suffix. Each step drops what it
 * matched from the same view, so the order of the calls is the grammar.
 */
#include "zuvo/stand-ins/rule_script.hpp"

namespace zuvo::sim {

namespace {

// Reads an AppleScript string literal at the start of s and drops it from s.
std::optional<std::string> takeLiteral(std::string_view& s) {
  if (!s.starts_with('"')) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      // Steps onto the escaped character, so an escaped quote doesn't end the literal: "a\"b"
      // gives a"b. A backslash as the last character is refused.
      if (++i == s.size()) return std::nullopt;
      switch (s[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
      }
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

bool take(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<RuleScript> parseRuleScript(std::string_view s) {
  RuleScript r;
  if (!take(s, "set f to quoted form of ")) return std::nullopt;
  auto path = takeLiteral(s);
  if (!path || !take(s, "\ndo shell script \"umask 077; mkdir -p \" & quoted form of ")) return std::nullopt;
  auto dir = takeLiteral(s);
  if (!dir || !take(s, kRuleShellTail)) return std::nullopt;
  r.administrator = take(s, " with administrator privileges");
  // Anything left over, even a single line feed, makes it another script.
  if (!s.empty()) return std::nullopt;
  r.path = std::move(*path);
  r.dir = std::move(*dir);
  return r;
}

}  // namespace zuvo::sim
