/*
 * Turns the program's arguments into a Command, or into a UsageError that says what is wrong, and
 * builds the help and usage texts; it prints and runs nothing itself. parseCommandLine finds the
 * verb, looks for a help option, and hands the remaining arguments to that verb's parser, which
 * stops at the first mistake. The kVerbs table feeds the name lookup, the error sentences and the
 * help alike, so they agree on names and usage.
 */
#include "zuvo/app/cli/command_line.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace zuvo::cli {
namespace {

struct VerbText {
  Verb verb;
  std::string_view name;
  std::string_view usage;  // after "zuvo "
  std::string_view help;   // what follows the usage line in its help text
};

// Rows appear in the general help in this order. The array size must equal the number of rows: a
// larger one leaves blank rows, and verbNamed would match an empty argument to one. A new verb
// also needs a case in parseCommandLine and a place in usageLine's general list.
constexpr std::array<VerbText, 5> kVerbs{{
    {Verb::On, "on", "on [--for DURATION] [--lid-closed | --lid-open] [--display | --no-display]",
     "Turns zuvo's switch on, as the panel's switch does. What is not given stays as the\n"
     "switch has it.\n"
     "\n"
     "  --for DURATION  1h, 2h, 4h, 8h, or never (until turned off)\n"
     "  --lid-closed    keep the machine awake even with its lid closed\n"
     "  --lid-open      keep it awake while the lid is open only\n"
     "  --display       keep the display on too\n"
     "  --no-display    let the display turn off as usual\n"},
    {Verb::Off, "off", "off",
     "Turns zuvo's switch off. What `zuvo run` and `zuvo wait` hold stays held.\n"},
    {Verb::Status, "status", "status [--json]",
     "Says in one line what zuvo is doing, or with --json prints its status record.\n"},
    {Verb::Run, "run", "run [--display] -- COMMAND [ARGS...]",
     "Keeps the machine awake (with its lid open) exactly while COMMAND runs, and\n"
     "exits with its status (128+N when a signal N ended it). The command shares\n"
     "this terminal; SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to zuvo are passed on\n"
     "to it. The switch is left as it is.\n"
     "\n"
     "  --display  keep the display on too\n"},
    {Verb::Wait, "wait", "wait [--display] PID...",
     "Keeps the machine awake (with its lid open) until every given process has\n"
     "ended. A PID that names no process is a failure (exit status 1). The switch\n"
     "is left as it is.\n"
     "\n"
     "  --display  keep the display on too\n"},
}};

// 0 stands for no end. It differs from leaving --for out, which leaves the command's minutes
// untouched.
constexpr std::array<DurationChoice, 5> kDurations{{
    {"1h", 60},
    {"2h", 120},
    {"4h", 240},
    {"8h", 480},
    {"never", 0},
}};

const VerbText& textOf(Verb verb) {
  for (const VerbText& v : kVerbs)
    if (v.verb == verb) return v;
  // Reached only for a verb without a row; the first row keeps the returned reference valid.
  return kVerbs.front();
}

std::optional<Verb> verbNamed(std::string_view name) {
  for (const VerbText& v : kVerbs)
    if (v.name == name) return v.verb;
  return std::nullopt;
}

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Written by hand for the error sentences, so it has to change together with kDurations and the
// help of `on`.
std::string durationList() { return "1h, 2h, 4h, 8h or never"; }

UsageError notTaken(Verb verb, std::string_view arg) {
  if (arg.starts_with('-'))
    return {fmt::format("zuvo {} does not take the option {}.", textOf(verb).name, arg), verb};
  return {fmt::format("zuvo {} takes no argument such as {}.", textOf(verb).name, arg), verb};
}

// A field is written only when its option is given, and of contradicting options the last wins:
// `--lid-closed --lid-open` ends as Open.
Command parseOn(std::span<const std::string_view> args) {
  OnCommand on;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--lid-closed") on.mode = contract::Mode::Closed;
    else if (arg == "--lid-open") on.mode = contract::Mode::Open;
    else if (arg == "--display") on.display = Display::KeptOn;
    else if (arg == "--no-display") on.display = Display::MayTurnOff;
    else if (arg == "--for" || arg.starts_with("--for=")) {
      std::string_view value;
      if (arg == "--for") {
        if (i + 1 == args.size())
          return UsageError{fmt::format("zuvo on --for needs a duration: {}.", durationList()), Verb::On};
        // Takes the next argument whatever it looks like, and steps past it: in `--for --display`
        // the duration is "--display", which is then refused.
        value = args[++i];
      } else {
        value = arg.substr(std::string_view("--for=").size());
      }
      std::optional<int> minutes;
      for (const DurationChoice& d : kDurations)
        if (d.name == value) minutes = d.minutes;
      // This tests whether a choice matched, not its value, so "never" with its 0 passes. "90m"
      // and the empty value of `--for=` match nothing.
      if (!minutes)
        return UsageError{fmt::format("zuvo on --for takes {}, not {}.", durationList(), value), Verb::On};
      on.minutes = minutes;
    } else {
      return notTaken(Verb::On, arg);
    }
  }
  return on;
}

Command parseStatus(std::span<const std::string_view> args) {
  StatusCommand status;
  for (const std::string_view arg : args) {
    if (arg == "--json") status.output = Output::Json;
    else return notTaken(Verb::Status, arg);
  }
  return status;
}

// The options of `run` and `wait` (only --display) up to the first other
// argument, or up to and without a "--"; the index of what follows them.
std::variant<std::size_t, UsageError> holdOptions(Verb verb, std::span<const std::string_view> args,
                                                  Display& display) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    // For `--display -- make` this gives 2, the index of "make". With nothing after the "--" it
    // equals args.size(), and the caller's loop finds no operands and reports that.
    if (args[i] == "--") return i + 1;
    if (args[i] == "--display") display = Display::KeptOn;
    else if (args[i].starts_with('-') && args[i].size() > 1) return notTaken(verb, args[i]);
    else break;
  }
  return i;
}

Command parseRun(std::span<const std::string_view> args) {
  RunCommand run;
  auto rest = holdOptions(Verb::Run, args, run.display);
  if (auto* e = std::get_if<UsageError>(&rest)) return *e;
  // From here on dashes mean nothing to zuvo: `run make --display` gives the command "make" and
  // "--display", and leaves run.display alone.
  for (std::size_t i = std::get<std::size_t>(rest); i < args.size(); ++i) run.argv.emplace_back(args[i]);
  // An empty first word, as in `zuvo run ""`, cannot name a program and counts as no command.
  if (run.argv.empty() || run.argv.front().empty())
    return UsageError{"zuvo run needs a command to run.", Verb::Run};
  return run;
}

Command parseWait(std::span<const std::string_view> args) {
  WaitCommand wait;
  auto rest = holdOptions(Verb::Wait, args, wait.display);
  if (auto* e = std::get_if<UsageError>(&rest)) return *e;
  for (std::size_t i = std::get<std::size_t>(rest); i < args.size(); ++i) {
    const std::string_view arg = args[i];
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), pid);
    // The whole argument must be one positive number that fits pid_t. "12x" stops at the x, a
    // number too large sets ec, and "-5" after a "--" parses but is not above 0. An option after
    // the first PID is refused here too, since holdOptions has already stopped.
    if (ec != std::errc() || end != arg.data() + arg.size() || pid <= 0)
      return UsageError{fmt::format("zuvo wait takes process ids, and {} is not one.", arg), Verb::Wait};
    // A PID given twice is kept twice.
    wait.pids.push_back(pid);
  }
  if (wait.pids.empty()) return UsageError{"zuvo wait needs the id of at least one process.", Verb::Wait};
  return wait;
}

}  // namespace

std::span<const DurationChoice> durationChoices() { return kDurations; }

bool isCommandLine(std::span<const std::string_view> args) {
  if (args.empty()) return false;
  // `--background` is therefore left to the app, while `status` and even an unknown word such as
  // `stats` count as a command line, so that parseCommandLine can report the mistake.
  return !args.front().starts_with('-') || isHelp(args.front());
}

Command parseCommandLine(std::span<const std::string_view> args) {
  if (args.empty() || isHelp(args.front())) return HelpCommand{};
  const std::optional<Verb> verb = verbNamed(args.front());
  if (!verb) return UsageError{fmt::format("zuvo does not know the command {}.", args.front()), std::nullopt};
  const auto rest = args.subspan(1);
  // A command's --help is its help wherever it stands among the options; after
  // `run`'s command or "--" it is the command's.
  for (const std::string_view arg : rest) {
    // Only `run` ends the search at its first operand: `run make --help` passes --help to make,
    // while `wait 12 --help` shows the help of `wait`.
    if (arg == "--" || (*verb == Verb::Run && !arg.starts_with('-'))) break;
    // This comes before the verb's own parser, so help wins over mistakes elsewhere in the line:
    // `on --for --help` shows help instead of refusing the duration.
    if (isHelp(arg)) return HelpCommand{verb};
  }
  switch (*verb) {
    case Verb::On:
      return parseOn(rest);
    case Verb::Off:
      if (!rest.empty()) return notTaken(Verb::Off, rest.front());
      return OffCommand{};
    case Verb::Status:
      return parseStatus(rest);
    case Verb::Run:
      return parseRun(rest);
    case Verb::Wait:
      return parseWait(rest);
  }
  // Each verb that verbNamed can return has a case above, so this is reached only if a row is
  // added to kVerbs without one.
  return HelpCommand{};
}

std::string usageLine(std::optional<Verb> verb) {
  if (verb) return fmt::format("Usage: zuvo {}", textOf(*verb).usage);
  return "Usage: zuvo [on | off | status | run | wait] [OPTIONS...], or zuvo --help";
}

std::string helpText(std::optional<Verb> verb) {
  // The help texts in the table end with their own line feed, so none is added here.
  if (verb) return fmt::format("{}\n\n{}", usageLine(verb), textOf(*verb).help);
  std::string text =
      "Usage: zuvo [--login | --background]\n"
      "       zuvo COMMAND [OPTIONS...]\n"
      "\n"
      "Without a command, zuvo is the app: an icon in the desktop's system tray whose\n"
      "panel keeps this machine awake. --login and --background start it without\n"
      "opening its panel. The commands ask the running app; on, run and wait start\n"
      "it in the background when it is not running.\n"
      "\n"
      "Commands:\n";
  for (const VerbText& v : kVerbs) text += fmt::format("  zuvo {}\n", v.usage);
  text +=
      "\n"
      "zuvo COMMAND --help tells more of each; zuvo --version prints the version.\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 bad usage, 3 zuvo is not running (status and\n"
      "off only).\n";
  return text;
}

std::string usageErrorText(const UsageError& error) {
  // An unknown command has no verb, so its second line is the general usage.
  return fmt::format("{}\n{}\n", error.problem, usageLine(error.verb));
}

}  // namespace zuvo::cli
