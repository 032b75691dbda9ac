/*
 * Turns argument lists into one line of shell text for messages, choosing for each word the
 * lightest quoting that fits: none, single quotes, or $'...' when it holds control characters.
 */
#include "zuvo/stand-ins/shell_words.hpp"

#include <fmt/format.h>

namespace zuvo::sim {

std::string shellQuote(std::string_view w) {
  if (w.empty()) return "''";
  bool plain = true, control = false;
  // Unsigned, so that bytes of 0x80 and above don't turn negative and count as control characters.
  for (unsigned char c : w) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("@%+=:,./-_").find(static_cast<char>(c)) != std::string_view::npos;
    plain = plain && safe;
    control = control || c < 0x20 || c == 0x7f;
  }
  if (plain) return std::string(w);
  std::string out;
  if (control) {
    out = "$'";
    for (unsigned char c : w) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        default:
          if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
          else out += static_cast<char>(c);
      }
    }
    return out + "'";
  }
  out = "'";
  for (char c : w) {
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string shellLine(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += shellQuote(w);
  }
  return out;
}

}  // namespace zuvo::sim
