#include "zuvo/worker/problems.hpp"

namespace zuvo {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

std::string lastLine(std::string_view text) {
  text = trimSpace(text);
  auto nl = text.rfind('\n');
  if (nl != std::string_view::npos) text = text.substr(nl + 1);
  std::string line(trimSpace(text));
  if (!line.empty() && line.back() != '.') line += '.';
  return line;
}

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
