#pragma once
// Turning what a failed child left behind into the sentences the user reads.

#include <optional>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/machine.hpp"
#include "zuvo/worker/power.hpp"
#include "zuvo/worker/texts.hpp"

namespace zuvo {

// The start of the line a helper writes on its standard error, before ": "
// and the cause, when the sleep its end orders is refused.
inline constexpr std::string_view kMacSleepRefused = "could not put the Mac to sleep";
inline constexpr std::string_view kLinuxSleepRefused = "could not put the machine to sleep";
std::string_view sleepRefusedLine(Machine machine);

// The sentence for a helper's end, in the machine's words: exitError is none
// for exit code 0, and stderrText is everything the helper wrote on its
// standard error.
std::string helperProblem(const WorkerTexts& texts, const std::optional<halvo::Error>& exitError,
                          std::string_view stderrText);

// A helper's end as the controller reads it: its exit, its sentence, and
// whether its last line says the sleep at its end was refused (the sentence
// is then the machine's sleepNotOrdered, with the line's cause).
HelperEnd helperEnd(Machine machine, const std::optional<halvo::Error>& exitError, std::string_view stderrText);

}  // namespace zuvo
