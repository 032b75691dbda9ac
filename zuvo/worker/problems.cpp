/*
 * Turns a helper's exit and standard error into a HelperEnd: helperEnd first tests the last line
 * for a refused sleep and otherwise hands the whole text to helperProblem, which tries the most
 * telling sentence first.
 */
#include "zuvo/worker/problems.hpp"

#include "halvo/base/text.hpp"

namespace zuvo {

using halvo::lastLine;
using halvo::trimSpace;

std::string helperProblem(const WorkerTexts& texts, const std::optional<halvo::Error>& exitError,
                          std::string_view stderrText) {
  std::string_view text = trimSpace(stderrText);
  // Looked for in the whole text and before the exit is considered, though the cause shown is
  // still the last line.
  if (text.find("could not disable sleep") != std::string_view::npos)
    return fillIn(texts.sleepNotDisabled, lastLine(text));
  if (exitError) {
    if (!text.empty()) return fillIn(texts.helperSaid, lastLine(text));
    return fillIn(texts.helperExited, exitError->text());
  }
  return std::string(texts.helperStopped);
}

std::string_view sleepRefusedLine(Machine machine) {
  return machine == Machine::Linux ? kLinuxSleepRefused : kMacSleepRefused;
}

HelperEnd helperEnd(Machine machine, const std::optional<halvo::Error>& exitError, std::string_view stderrText) {
  const WorkerTexts& texts = workerTexts(machine);
  std::string last = lastLine(trimSpace(stderrText));
  std::string_view refused = sleepRefusedLine(machine);
  // With "could not put the machine to sleep: Access denied", skipping the prefix and the two
  // characters of ": " leaves "Access denied".
  if (exitError && last.starts_with(refused) && std::string_view(last).substr(refused.size()).starts_with(": "))
    return {exitError, fillIn(texts.sleepNotOrdered, last.substr(refused.size() + 2)), SleepAtEnd::Refused};
  return {exitError, helperProblem(texts, exitError, stderrText), SleepAtEnd::NotRefused};
}

}  // namespace zuvo
