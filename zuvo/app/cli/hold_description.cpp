#include "zuvo/app/cli/hold_description.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halvo/base/text.hpp"
#include "zuvo/contract/status_contract.hpp"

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

std::string cut(const std::string& text) { return std::string(halvo::cutText(text, contract::kMaxHoldDescription)); }

}  // namespace

std::string commandDescription(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) line += (line.empty() ? "" : " ") + shellWord(word);
  return cut(line);
}

std::string processDescription(const std::vector<pid_t>& pids) {
  if (pids.size() == 1) return fmt::format("process {}", pids.front());
  return cut(fmt::format("processes {}", fmt::join(pids, ", ")));
}

}  // namespace zuvo::cli
