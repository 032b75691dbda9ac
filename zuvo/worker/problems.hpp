#pragma once
// Turning what a failed child left behind into the sentences the user reads.

#include <optional>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/texts.hpp"

namespace zuvo {

// The sentence for a helper's end, in the machine's words: exitError is none
// for exit code 0, and stderrText is everything the helper wrote on its
// standard error.
std::string helperProblem(const WorkerTexts& texts, const std::optional<halvo::Error>& exitError,
                          std::string_view stderrText);

}  // namespace zuvo
