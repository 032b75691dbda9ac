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

// pmset -g; and, as root, pmset -a disablesleep 1|0 and pmset sleepnow (which
// the state may refuse).
int pmset(const SimRoot& root, const std::vector<std::string>& args) {
  if (args == std::vector<std::string>{"-g"}) {
    auto st = root.read();
    if (!st) {
      fmt::print(stderr, "pmset: {}\n", st.error().text());
      return 1;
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
               "pmset: the simulated Mac understands only \"pmset -g\", \"pmset -a disablesleep 1|0\" and "
               "\"pmset sleepnow\", not: pmset {}\n",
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
