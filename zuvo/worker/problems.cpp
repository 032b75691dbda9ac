#include "zuvo/worker/problems.hpp"

#include "halvo/base/text.hpp"

namespace zuvo {

using halvo::lastLine;
using halvo::trimSpace;

std::string helperProblem(const std::optional<halvo::Error>& exitError, std::string_view stderrText) {
  std::string_view text = trimSpace(stderrText);
  if (text.find("could not disable sleep") != std::string_view::npos)
    return "Sleep could not be disabled. " + lastLine(text);
  if (exitError) {
    if (!text.empty()) return "It stopped. " + lastLine(text);
    return "It stopped: " + exitError->text() + ".";
  }
  return "It stopped by itself.";
}

}  // namespace zuvo
