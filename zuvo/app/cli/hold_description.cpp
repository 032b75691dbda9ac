#include "zuvo/app/cli/hold_description.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zuvo::cli {
namespace {

// The word as a shell reads it back: as it is when it holds nothing a shell
// treats specially, else in single quotes.
std::string shellWord(const std::string& word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=/.,:@%^";
  bool plain = !word.empty();
  for (const char c : word)
    if (static_cast<unsigned char>(c) < 0x80 && kPlain.find(c) == std::string_view::npos) plain = false;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The first `characters` characters of UTF-8 text: a cut never splits one.
std::string firstCharacters(const std::string& text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a character starts the next one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string commandDescription(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) line += (line.empty() ? "" : " ") + shellWord(word);
  return firstCharacters(line, kDescriptionCharacters);
}

std::string processDescription(const std::vector<pid_t>& pids) {
  if (pids.size() == 1) return fmt::format("process {}", pids.front());
  return firstCharacters(fmt::format("processes {}", fmt::join(pids, ", ")), kDescriptionCharacters);
}

}  // namespace zuvo::cli
