#include <time.h>

#include <fmt/format.h>

#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

namespace zuvo::sim {

std::string pmsetReport(const SimState& st, bool idleHeld, bool displayHeld) {
  return fmt::format(
      "System-wide power settings:\n"
      " SleepDisabled\t\t{}\n"
      "Currently in use:\n"
      " standby              1\n"
      " Sleep On Power Button 1\n"
      " hibernatefile        /var/vm/sleepimage\n"
      " powernap             1\n"
      " networkoversleep     0\n"
      " disksleep            10\n"
      " sleep                1{}\n"
      " hibernatemode        3\n"
      " ttyskeepawake        1\n"
      " displaysleep         10{}\n"
      " tcpkeepalive         1\n"
      " lowpowermode         0\n"
      " womp                 0\n",
      st.sleepDisabled ? 1 : 0, idleHeld ? " (sleep prevented by caffeinate)" : "",
      displayHeld ? " (display sleep prevented by caffeinate)" : "");
}

std::string batteryReport(const SimState& st) {
  std::string_view from = st.source == Source::Battery ? "Battery Power"
                          : st.source == Source::Ups   ? "UPS Power"
                                                       : "AC Power";
  std::string out = fmt::format("Now drawing from '{}'\n", from);
  if (st.battery == kNoPercent) return out;
  // What a MacBook tells of its battery: the time left while it discharges (at
  // five minutes a percent here), "charged" when full, the charge held at 80 %
  // or above as optimized charging holds it, and no estimate yet below that.
  int n = st.battery;
  std::string how;
  if (st.source == Source::Battery) how = fmt::format("discharging; {}:{:02} remaining", n * 5 / 60, n * 5 % 60);
  else if (n == 100) how = "charged; 0:00 remaining";
  else if (n >= 80) how = "AC attached; not charging";
  else how = "charging; (no estimate)";
  return out + fmt::format(" -InternalBattery-0 (id=4325475)\t{}%; {} present: true\n", n, how);
}

std::string thermReport(const SimState& st) {
  std::string out =
      "Note: No thermal warning level has been recorded\n"
      "Note: No performance warning level has been recorded\n";
  if (st.speedLimit == kNoPercent) return out + "Note: No CPU power status has been recorded\n";
  // The notice is dated when it is printed: the limit holds from before then.
  char when[32] = "";
  time_t now = ::time(nullptr);
  struct tm utc {};
  if (::gmtime_r(&now, &utc)) ::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return out + fmt::format(
                   "{} CPU Power notify\n"
                   "\tCPU_Scheduler_Limit \t= 100\n"
                   "\tCPU_Available_CPUs \t= 8\n"
                   "\tCPU_Speed_Limit \t= {}\n",
                   when, st.speedLimit);
}

// pmset -g, pmset -g batt and pmset -g therm; and, as root, pmset -a disablesleep 1|0 and pmset sleepnow (which
// the state may refuse).
int pmset(const SimRoot& root, const std::vector<std::string>& args) {
  bool batt = args == std::vector<std::string>{"-g", "batt"};
  bool therm = args == std::vector<std::string>{"-g", "therm"};
  if (batt || therm || args == std::vector<std::string>{"-g"}) {
    auto st = root.read();
    if (!st) {
      fmt::print(stderr, "pmset: {}\n", st.error().text());
      return 1;
    }
    if (batt || therm) {
      fmt::print("{}", batt ? batteryReport(*st) : thermReport(*st));
      return 0;
    }
    bool idle = false, display = false;
    for (const auto& a : root.liveRecords("assertions")) {
      idle = true;
      display = display || a.data.find("display=1") != std::string::npos;
    }
    fmt::print("{}", pmsetReport(*st, idle, display));
    return 0;
  }

  bool disable = args == std::vector<std::string>{"-a", "disablesleep", "1"};
  bool enable = args == std::vector<std::string>{"-a", "disablesleep", "0"};
  bool sleepNow = args == std::vector<std::string>{"sleepnow"};
  if (!disable && !enable && !sleepNow) {
    fmt::print(stderr,
               "pmset: the simulated Mac understands only \"pmset -g\", \"pmset -g batt\", \"pmset -g therm\", "
               "\"pmset -a disablesleep 1|0\" and \"pmset sleepnow\", not: pmset {}\n",
               shellLine(args));
    return 2;
  }
  if (!runningAsRoot()) {
    // Only root may change the power settings or order a sleep.
    fmt::print(stderr, "{}\n", sleepNow ? "Unable to sleep the system: must be run as root."
                                         : "Unable to save the new settings: must be run as root.");
    return 1;
  }
  bool refused = false;
  auto st = root.update([&](SimState& s) {
    if (!sleepNow) s.sleepDisabled = disable;
    else if (s.sleepNow == SleepNow::Refuse) refused = true;
    else s.sleeps++;
  });
  if (!st) {
    fmt::print(stderr, "pmset: {}\n", st.error().text());
    return 1;
  }
  if (refused) {
    fmt::print(stderr, "pmset: the system refused to sleep\n");
    return 1;
  }
  if (sleepNow) fmt::print("Sleeping now...\n");
  return 0;
}

}  // namespace zuvo::sim
