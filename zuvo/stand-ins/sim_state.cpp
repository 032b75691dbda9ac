/*
 * Turns the machine's settings into "key=value" text and back, so that tools in separate processes
 * can share them through one file. Each setting has a function that writes its name and one that
 * reads it, and format and parse on the state are built from these. Fault text is stored as given:
 * parsing the state only checks it, and whoever acts on the fault decodes it again.
 */
#include "zuvo/stand-ins/sim_state.hpp"

#include <signal.h>

#include <charconv>

#include <fmt/format.h>

namespace zuvo::sim {

namespace {
// The whole text must be a number: "9%" fails because reading stops before the "%", and "" and
// values too big for a long fail too. A minus sign is accepted, so callers check their own range.
std::optional<long> number(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::string_view lidName(Lid l) {
  switch (l) {
    case Lid::Open: return "open";
    case Lid::Closed: return "closed";
    case Lid::None: return "none";
  }
  return "open";
}

std::optional<Lid> parseLidName(std::string_view s) {
  if (s == "open") return Lid::Open;
  // Both spellings are read, but only "closed" is ever written back.
  if (s == "closed" || s == "close") return Lid::Closed;
  if (s == "none") return Lid::None;
  return std::nullopt;
}

std::string_view promptName(Prompt p) {
  switch (p) {
    case Prompt::Give: return "give";
    case Prompt::Cancel: return "cancel";
    case Prompt::Fail: return "fail";
    case Prompt::Hold: return "hold";
  }
  return "give";
}

std::optional<Prompt> parsePromptName(std::string_view s) {
  if (s == "give") return Prompt::Give;
  if (s == "cancel") return Prompt::Cancel;
  if (s == "fail") return Prompt::Fail;
  if (s == "hold") return Prompt::Hold;
  return std::nullopt;
}

std::string_view sleepNowName(SleepNow s) { return s == SleepNow::Refuse ? "refuse" : "allow"; }

std::optional<SleepNow> parseSleepNowName(std::string_view s) {
  if (s == "allow") return SleepNow::Allow;
  if (s == "refuse") return SleepNow::Refuse;
  return std::nullopt;
}

std::string_view sourceName(Source s) {
  switch (s) {
    case Source::Ac: return "ac";
    case Source::Battery: return "battery";
    case Source::Ups: return "ups";
  }
  return "ac";
}

std::optional<Source> parseSourceName(std::string_view s) {
  if (s == "ac") return Source::Ac;
  if (s == "battery") return Source::Battery;
  if (s == "ups") return Source::Ups;
  return std::nullopt;
}

std::string percentName(int p) { return p == kNoPercent ? "none" : std::to_string(p); }

// "-1" is refused although kNoPercent has that value: "none" is the only way to say it.
std::optional<int> parsePercentName(std::string_view s) {
  if (s == "none") return kNoPercent;
  auto n = number(s);
  if (!n || *n < 0 || *n > 100) return std::nullopt;
  return static_cast<int>(*n);
}

std::string SimState::format() const {
  std::string out =
      fmt::format("lid={}\nsleepDisabled={}\nprompt={}\nsleepnow={}\nprompts={}\nsleeps={}\npower={}\nbattery={}\n"
                  "speedlimit={}\n",
                  lidName(lid), sleepDisabled ? 1 : 0, promptName(prompt), sleepNowName(sleepNow), prompts, sleeps,
                  sourceName(source), percentName(battery), percentName(speedLimit));
  for (const auto& [tool, fault] : faults) out += fmt::format("fault.{}={}\n", tool, fault);
  return out;
}

SimState SimState::parse(std::string_view text) {
  SimState st;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line feed takes the rest of the text. Without this case npos + 1 would
    // wrap to 0, nothing would be removed and the loop would never end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "lid") {
      if (auto l = parseLidName(value)) st.lid = *l;
    } else if (key == "sleepDisabled") {
      st.sleepDisabled = value == "1";
    } else if (key == "prompt") {
      if (auto p = parsePromptName(value)) st.prompt = *p;
    } else if (key == "sleepnow") {
      if (auto n = parseSleepNowName(value)) st.sleepNow = *n;
    } else if (key == "prompts") {
      // A count that cannot be read becomes 0, also when an earlier line had set it.
      st.prompts = number(value).value_or(0);
    } else if (key == "sleeps") {
      st.sleeps = number(value).value_or(0);
    } else if (key == "power") {
      if (auto p = parseSourceName(value)) st.source = *p;
    } else if (key == "battery") {
      if (auto b = parsePercentName(value)) st.battery = *b;
    } else if (key == "speedlimit") {
      if (auto l = parsePercentName(value)) st.speedLimit = *l;
    } else if (key.starts_with("fault.") && Fault::parse(value)) {
      // The tool name is whatever follows "fault." and is not compared with the known tools. A
      // value that is no fault is dropped here.
      st.faults[std::string(key.substr(6))] = std::string(value);
    }
  }
  return st;
}

std::optional<Fault> Fault::parse(std::string_view s) {
  if (s == "none") return Fault{};
  if (s == "hang") return Fault{Kind::Hang, 0};
  if (s == "missing") return Fault{Kind::Missing, 0};
  if (s.starts_with("exit:")) {
    auto n = number(s.substr(5));
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    return Fault{Kind::Exit, static_cast<int>(*n)};
  }
  if (s.starts_with("delay:")) {
    std::string_view amount = s.substr(6);
    long scale = 0;
    // "ms" is tested first because it ends in "s" as well.
    if (amount.ends_with("ms")) scale = 1;
    else if (amount.ends_with("s")) scale = 1000;
    auto n = number(amount.substr(0, amount.size() - (scale == 1 ? 2 : 1)));
    // The scale is tested before it divides, so a missing unit never divides by zero. Dividing the
    // limit keeps the product from overflowing: for "2s", 2 is at most 3600 and gives 2000 ms,
    // while "3601s" is refused.
    if (scale == 0 || !n || *n < 0 || *n > 3'600'000 / scale) return std::nullopt;
    return Fault{Kind::Delay, *n * scale};
  }
  if (s.starts_with("signal:")) {
    std::string_view name = s.substr(7);
    static const std::pair<std::string_view, int> names[] = {
        {"kill", SIGKILL}, {"term", SIGTERM}, {"int", SIGINT}, {"hup", SIGHUP}, {"segv", SIGSEGV}, {"abrt", SIGABRT}};
    for (auto [n, sig] : names)
      if (name == n) return Fault{Kind::Signal, sig};
    auto n = number(name);
    // Signal 0 is refused because raising it would end nothing.
    if (!n || *n <= 0 || *n >= NSIG) return std::nullopt;
    return Fault{Kind::Signal, static_cast<int>(*n)};
  }
  return std::nullopt;
}

}  // namespace zuvo::sim
