#pragma once
// The simulated Mac's settings as kept in its state file: one "key=value" per
// line, so a person can read and even edit it while a test runs.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::sim {

enum class Lid { Open, Closed, None };
// How the administrator prompt of osascript is answered. Hold keeps it open
// until the setting changes.
enum class Prompt { Give, Cancel, Fail, Hold };
// Whether pmset sleepnow puts the machine to sleep or is refused, as when
// something of the system's stands in its way.
enum class SleepNow { Allow, Refuse };

std::string_view lidName(Lid l);
std::optional<Lid> parseLidName(std::string_view s);  // open, closed (or close), none
std::string_view promptName(Prompt p);
std::optional<Prompt> parsePromptName(std::string_view s);
std::string_view sleepNowName(SleepNow s);
std::optional<SleepNow> parseSleepNowName(std::string_view s);  // allow, refuse
// Where the Mac draws its power from, as the first line of pmset -g batt names it.
enum class Source { Ac, Battery, Ups };
std::string_view sourceName(Source s);
std::optional<Source> parseSourceName(std::string_view s);  // ac, battery, ups
// A percentage from 0 to 100, or -1 for none ("none"): the battery's charge
// (none on a Mac without a battery), the CPU speed limit (none while pmset -g
// therm tells of no limit).
inline constexpr int kNoPercent = -1;
std::string percentName(int p);
std::optional<int> parsePercentName(std::string_view s);

// SimState is the whole machine state outside the process records: plain data,
// read and written as a unit under the root's state lock.
struct SimState {
  Lid lid = Lid::Open;
  bool sleepDisabled = false;
  Prompt prompt = Prompt::Give;
  SleepNow sleepNow = SleepNow::Allow;
  // A desktop Mac on AC power, never held back: what every Mac was before the
  // simulated Mac learned of batteries and heat.
  Source source = Source::Ac;
  int battery = kNoPercent;     // percent; none without a battery
  int speedLimit = kNoPercent;  // percent of full speed; none when not held back
  long prompts = 0;  // administrator prompts shown
  long sleeps = 0;   // sleeps ordered with pmset sleepnow
  std::map<std::string, std::string> faults;  // tool name -> fault (see Fault)

  std::string format() const;
  // Unknown keys and bad values are ignored, leaving the defaults.
  static SimState parse(std::string_view text);
};

// A fault makes a stand-in misbehave on purpose: "exit:N" ends it with status N,
// "signal:NAME" (kill, term, int, hup, segv, abrt or a number) kills it with that
// signal, "hang" keeps it waiting until it is killed, "delay:Nms" (or "delay:Ns")
// makes it wait that long before it does its work, "missing" removes the tool.
struct Fault {
  enum class Kind { None, Exit, Signal, Hang, Delay, Missing };
  Kind kind = Kind::None;
  long value = 0;  // the exit status, signal number or delay in milliseconds
  static std::optional<Fault> parse(std::string_view s);
};

}  // namespace zuvo::sim
