#include "zuvo/worker/problems.hpp"

#include "halvo/base/text.hpp"

namespace zuvo {

using halvo::lastLine;
using halvo::trimSpace;

std::string helperProblem(const WorkerTexts& texts, const std::optional<halvo::Error>& exitError,
                          std::string_view stderrText) {
  std::string_view text = trimSpace(stderrText);
  if (text.find("could not disable sleep") != std::string_view::npos)
    return fillIn(texts.sleepNotDisabled, lastLine(text));
  if (exitError) {
    if (!text.empty()) return fillIn(texts.helperSaid, lastLine(text));
    return fillIn(texts.helperExited, exitError->text());
  }
  return std::string(texts.helperStopped);
}

}  // namespace zuvo
