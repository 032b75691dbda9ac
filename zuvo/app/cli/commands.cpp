/*
 * Turns a parsed command into an exit status. std::visit picks the Runner overload for the
 * alternative held; help and usage errors are printed right there, and the other commands are
 * passed on to the switch and hold functions. runCommand takes the place and the Terminal from its
 * caller, while runCommandLine supplies this program's place and the standard streams.
 */
#include "zuvo/app/cli/commands.hpp"

#include <unistd.h>

#include "halvo/base/stream.hpp"
#include "zuvo/app/cli/exit_code.hpp"
#include "zuvo/app/cli/hold_commands.hpp"
#include "zuvo/app/cli/switch_commands.hpp"

namespace zuvo::cli {

void StandardStreams::out(std::string_view text) {
  // Nothing is left to tell when the terminal itself is gone.
  (void)halvo::writeAll(STDOUT_FILENO, text);
}

void StandardStreams::err(std::string_view text) { (void)halvo::writeAll(STDERR_FILENO, text); }

namespace {

// It holds references, so it must not outlive the visit it is made for. A new alternative in
// Command needs an overload here, or std::visit does not compile.
struct Runner {
  const AppPlace& place;
  Terminal& terminal;

  int operator()(const OnCommand& c) const { return turnOn(c, place, terminal); }
  int operator()(const OffCommand&) const { return turnOff(place, terminal); }
  int operator()(const StatusCommand& c) const { return showStatus(c, place, terminal); }
  int operator()(const RunCommand& c) const { return runHeld(c, place, terminal); }
  int operator()(const WaitCommand& c) const { return waitHeld(c, place, terminal); }
  int operator()(const HelpCommand& c) const {
    terminal.out(helpText(c.verb));
    return code(ExitCode::Done);
  }
  int operator()(const UsageError& e) const {
    terminal.err(usageErrorText(e));
    return code(ExitCode::Usage);
  }
};

}  // namespace

int runCommand(const Command& command, const AppPlace& place, Terminal& terminal) {
  return std::visit(Runner{place, terminal}, command);
}

int runCommandLine(std::span<const std::string_view> args) {
  StandardStreams terminal;
  const Command command = parseCommandLine(args);
  // Help and usage need no app, and so no place.
  if (std::holds_alternative<HelpCommand>(command) || std::holds_alternative<UsageError>(command))
    return runCommand(command, AppPlace{}, terminal);
  return runCommand(command, AppPlace::ofThisProgram(), terminal);
}

}  // namespace zuvo::cli
