/*
 * Reads the Mac's lid, sleep setting, charge and speed limit from the printed output of ioreg and
 * pmset. Each probe runs one tool and passes its output to a parser that touches no system, so the
 * parsing can be tested on plain text. The parsers go line by line and stop at the first line that
 * settles the answer; a run that failed gives the same default as empty text.
 */
#include "zuvo/worker/mac/probes.hpp"

#include <charconv>
#include <string>
#include <system_error>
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
    // Without a further newline nl is npos and substr takes the whole rest, so a last line needs
    // no line end. Empty text still gives fn one empty line.
    if (fn(text.substr(0, nl))) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// The fields are views into line and last only as long as its text. A run of white space counts as
// one separator.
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

// A whole number from 0 to 100 and nothing else, as pmset prints percentages.
std::optional<int> percent(std::string_view text) {
  text = halvo::trimSpace(text);
  int n = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops quietly at the first character that is no digit, so the end is checked too:
  // "42x" is refused there, "420" by the range.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 100) return std::nullopt;
  return n;
}

}  // namespace

LidState parseLid(std::string_view text) {
  LidState lid;
  eachLine(text, [&](std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    // The closing quote keeps longer keys out, and looking only before the first '=' keeps out a
    // line that has the name as its value.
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

Charge parseCharge(std::string_view text) {
  constexpr std::string_view kDrawing = "Now drawing from '";
  Charge charge;
  eachLine(text, [&](std::string_view line) {
    if (line.starts_with(kDrawing)) {
      std::string_view from = line.substr(kDrawing.size());
      from = from.substr(0, from.find('\''));
      if (from == "Battery Power") charge.source = PowerSource::Battery;
      else if (from == "UPS Power") charge.source = PowerSource::Ups;
      // Goes on to the next line, since the battery's figure is still to come.
      return false;
    }
    if (line.find("-InternalBattery-") == std::string_view::npos) return false;
    // "\t42%; discharging; 3:21 remaining present: true": the figure before the first '%'.
    std::size_t tab = line.find('\t');
    std::size_t pct = line.find('%', tab == std::string_view::npos ? 0 : tab);
    if (tab == std::string_view::npos || pct == std::string_view::npos) return false;
    // For "\t42%" the '%' is three places after the tab, which leaves the two characters "42". A
    // figure that cannot be read gives -1 and still ends the search.
    charge.battery = percent(line.substr(tab + 1, pct - tab - 1)).value_or(-1);
    return true;
  });
  return charge;
}

std::optional<int> parseSpeedLimit(std::string_view text) {
  std::optional<int> limit;
  eachLine(text, [&](std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || halvo::trimSpace(line.substr(0, eq)) != "CPU_Speed_Limit") return false;
    // An unreadable figure leaves no limit, and later lines are not tried.
    limit = percent(line.substr(eq + 1));
    return true;
  });
  return limit;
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

Charge charge(const SystemTools& system) {
  auto r = system.run(tools::kPmset, {"-g", "batt"}, halvo::Collect::OutputOnly);
  if (!r.status) return {};
  return parseCharge(r.out);
}

std::optional<int> speedLimit(const SystemTools& system) {
  auto r = system.run(tools::kPmset, {"-g", "therm"}, halvo::Collect::OutputOnly);
  if (!r.status) return std::nullopt;
  return parseSpeedLimit(r.out);
}

}  // namespace zuvo
