#include "zuvo/worker/mac/probes.hpp"

#include <string>
#include <vector>

#include "halvo/base/text.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

namespace {

// Calls fn for each line of text until fn returns true.
template <class F>
void eachLine(std::string_view text, F fn) {
  while (true) {
    std::size_t nl = text.find('\n');
    if (fn(text.substr(0, nl))) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t b = line.find_first_not_of(halvo::kWhiteSpace);
    if (b == std::string_view::npos) return out;
    line.remove_prefix(b);
    std::size_t e = line.find_first_of(halvo::kWhiteSpace);
    out.push_back(line.substr(0, e));
    if (e == std::string_view::npos) return out;
    line.remove_prefix(e);
  }
}

}  // namespace

LidState parseLid(std::string_view text) {
  LidState lid;
  eachLine(text, [&](std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    if (line.substr(0, eq).find("\"AppleClamshellState\"") == std::string_view::npos) return false;
    lid = {.hasLid = true, .closed = halvo::trimSpace(line.substr(eq + 1)) == "Yes"};
    return true;
  });
  return lid;
}

bool parseSleepDisabled(std::string_view text) {
  bool disabled = false;
  eachLine(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 2 || f[0] != "SleepDisabled") return false;
    disabled = f[1] == "1";
    return true;
  });
  return disabled;
}

LidState lid(const SystemTools& system) {
  auto r = system.run(tools::kIoreg, {"-r", "-k", "AppleClamshellState", "-d", "4"}, halvo::Collect::OutputOnly);
  if (!r.status) return {};
  return parseLid(r.out);
}

bool sleepDisabled(const SystemTools& system) {
  auto r = system.run(tools::kPmset, {"-g"}, halvo::Collect::OutputOnly);
  if (!r.status) return false;
  return parseSleepDisabled(r.out);
}

}  // namespace zuvo
