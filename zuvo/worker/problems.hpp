#pragma once
// Turning what a failed child left behind into the sentences the user reads.

#include <optional>
#include <string>
#include <string_view>

#include "halvo/core/failures.hpp"

namespace zuvo {

// s without surrounding white space.
std::string_view trimSpace(std::string_view s);

// The last line of a text, trimmed, ending in a full stop (unless it is empty).
std::string lastLine(std::string_view text);

// The sentence for a helper's end: exitError is none for exit code 0, and
// stderrText is everything the helper wrote on its standard error.
std::string helperProblem(const std::optional<halvo::Error>& exitError, std::string_view stderrText);

}  // namespace zuvo
