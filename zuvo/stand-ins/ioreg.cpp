/*
 * Answers one fixed ioreg query from the simulated Mac's state. The arguments are checked before
 * the state is read, and of that state only the lid shapes the text, which goes to standard
 * output. Unknown arguments end with 2 and a state that can't be read with 1, each with a message
 * on standard error.
 */
#include <fmt/format.h>

#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

namespace zuvo::sim {

std::string ioregReport(Lid lid) {
  // With no lid the report is empty, so ioreg prints nothing and still returns 0: a caller has to
  // look at the output, not the exit status, to notice.
  if (lid == Lid::None) return "";
  // The power management root with its clamshell keys, shaped like a MacBook's.
  return fmt::format(
      "+-o IOPMrootDomain  <class IOPMrootDomain, id 0x100000111, registered, matched, active, busy 0 (0 ms), "
      "retain 281>\n"
      "  | {{\n"
      "  |   \"IOPMSystemSleepType\" = 7\n"
      "  |   \"SleepWakeUUID\" = \"6F3B0F57-92C1-4D7A-9E1C-2D0B5B1E8C44\"\n"
      "  |   \"Supported Features\" = {{\"DisplayDims\"=4294967297,\"Hibernation\"=38654705665}}\n"
      "  |   \"AppleClamshellCausesSleep\" = Yes\n"
      "  |   \"IOPMDeepIdleSupported\" = Yes\n"
      "  |   \"AppleClamshellState\" = {}\n"
      "  |   \"IOSleepSupported\" = Yes\n"
      "  |   \"DesktopMode\" = No\n"
      "  |   \"IOUserClientClass\" = \"RootDomainUserClient\"\n"
      "  |   \"IOPowerManagement\" = {{\"ChildrenPowerState\"=2,\"DevicePowerState\"=2,\"CurrentPowerState\"=2,"
      "\"CapabilityFlags\"=32898,\"MaxPowerState\"=2,\"DriverPowerState\"=0}}\n"
      "  | }}\n"
      "  | \n"
      "  +-o IOPMPowerSource  <class IOPMPowerSource, id 0x100000114, registered, matched, active, busy 0 (0 ms), "
      "retain 6>\n"
      "  +-o RootDomainUserClient  <class RootDomainUserClient, id 0x1000003d2, !registered, !matched, active, "
      "busy 0, retain 5>\n",
      lid == Lid::Closed ? "Yes" : "No");
}

// ioreg -r -k AppleClamshellState -d 4
int ioreg(const SimRoot& root, const std::vector<std::string>& args) {
  // The whole list is compared, so the same options in another order are refused too.
  if (args != std::vector<std::string>{"-r", "-k", "AppleClamshellState", "-d", "4"}) {
    fmt::print(stderr,
               "ioreg: the simulated Mac understands only \"ioreg -r -k AppleClamshellState -d 4\", not: ioreg {}\n",
               shellLine(args));
    return 2;
  }
  auto st = root.read();
  if (!st) {
    fmt::print(stderr, "ioreg: {}\n", st.error().text());
    return 1;
  }
  fmt::print("{}", ioregReport(st->lid));
  return 0;
}

}  // namespace zuvo::sim
