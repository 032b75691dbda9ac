#pragma once
// Shell quoting for the command log, so each logged command is one line that a
// person can paste into a shell.

#include <string>
#include <string_view>
#include <vector>

namespace zuvo::sim {

// One word as a POSIX shell reads it back: bare when it is plain, in single
// quotes otherwise, and in $'...' form when it holds a line feed or another
// control character, so that it never spans lines.
std::string shellQuote(std::string_view word);
// The words quoted and joined by single spaces.
std::string shellLine(const std::vector<std::string>& words);

}  // namespace zuvo::sim
