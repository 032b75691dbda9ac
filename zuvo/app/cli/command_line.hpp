#pragma once
// The command line of the zuvo program: which arguments make a command rather
// than the app, what each command asks for, and the usage and help texts.
// Parsing reads the arguments only; nothing here looks at the machine, so a
// pid that names no process is a valid `wait` argument here.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuvo/contract/status_contract.hpp"

namespace zuvo::cli {

enum class Verb { On, Off, Status, Run, Wait };

// Whether the machine's display is kept on while it is kept awake.
enum class Display { MayTurnOff, KeptOn };
// How `status` prints the status: a sentence, or the record as JSON.
enum class Output { Sentence, Json };

// `on`: only what is given changes; the rest stays as the switch has it.
struct OnCommand {
  std::optional<int> minutes;  // 0: until turned off
  std::optional<contract::Mode> mode;
  std::optional<Display> display;
  bool operator==(const OnCommand&) const = default;
};
struct OffCommand {
  bool operator==(const OffCommand&) const = default;
};
struct StatusCommand {
  Output output = Output::Sentence;
  bool operator==(const StatusCommand&) const = default;
};
// `run`: the command and its arguments, as given; argv[0] is looked up on PATH.
struct RunCommand {
  Display display = Display::MayTurnOff;
  std::vector<std::string> argv;
  bool operator==(const RunCommand&) const = default;
};
struct WaitCommand {
  Display display = Display::MayTurnOff;
  std::vector<pid_t> pids;
  bool operator==(const WaitCommand&) const = default;
};
// `--help`, or a command's `--help`: the text to print, then exit 0.
struct HelpCommand {
  std::optional<Verb> verb;
  bool operator==(const HelpCommand&) const = default;
};
// A command line that is wrong: a sentence saying what is wrong, and the verb
// whose usage line goes with it (none: the program's).
struct UsageError {
  std::string problem;
  std::optional<Verb> verb;
  bool operator==(const UsageError&) const = default;
};

using Command = std::variant<OnCommand, OffCommand, StatusCommand, RunCommand, WaitCommand, HelpCommand, UsageError>;

// Whether these arguments (after the program's name) are a command: the first
// one is a word (a command, known or not), or --help or -h. No arguments, or
// options such as --login, --background and Qt's own, start the app.
bool isCommandLine(std::span<const std::string_view> args);

// The command these arguments ask for; isCommandLine(args) must hold.
Command parseCommandLine(std::span<const std::string_view> args);

// "Usage: zuvo on [--for DURATION] [--lid-closed | --lid-open] [--display | --no-display]",
// or the program's usage line for none.
std::string usageLine(std::optional<Verb> verb);
// The help text of a command, or of the program; it ends with a line feed.
std::string helpText(std::optional<Verb> verb);
// The problem and the usage line, on lines of their own, as standard error gets them.
std::string usageErrorText(const UsageError& error);

// The minutes `--for` may give, by their names: 1h, 2h, 4h, 8h and never (0).
struct DurationChoice {
  std::string_view name;
  int minutes;
};
std::span<const DurationChoice> durationChoices();

}  // namespace zuvo::cli
