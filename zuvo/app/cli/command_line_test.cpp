/*
 * Checks parsing as data in, data out: argument lists go through isCommandLine or
 * parseCommandLine, and the result is compared whole with the expected value, using the defaulted
 * equality of the command structs. The tables hold the exact sentence for wrong usage and the
 * exact fields of good commands, so a change of wording or of a default shows here. The last test
 * ties helpText to usageLine and durationChoices, which keeps the texts in step with each other.
 */
#include "zuvo/app/cli/command_line.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvo::cli {
namespace {

Command parse(const std::vector<std::string_view>& args) { return parseCommandLine(args); }

TEST(CommandLineTest, OnlyAWordOrHelpFirstMakesACommand) {
  struct Case {
    std::vector<std::string_view> args;
    bool command;
  };
  // The first argument decides alone: `-platform offscreen` starts the app although a word follows
  // the option. An unknown word such as frobnicate still counts as a command, so that it ends in a
  // usage error instead of opening the app.
  const Case cases[] = {
      {{}, false},
      {{"--login"}, false},
      {{"--background"}, false},
      {{"-platform", "offscreen"}, false},
      {{"on"}, true},
      {{"frobnicate"}, true},
      {{"--help"}, true},
      {{"-h"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isCommandLine(c.args), c.command) << fmt::format("{}", fmt::join(c.args, " "));
}

TEST(CommandLineTest, BadUsageSaysWhatIsWrongAndGivesTheUsageLine) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<Verb> verb;
    std::string problem;
  };
  // Both spellings, `--for 3h` and `--for=90m`, must give the same kind of sentence. For `run`,
  // `--` ends its own options, so `run --display --` leaves an empty command. For `wait`, a
  // leading dash is read as an option before it can be a number, so -5 gets the option sentence
  // while 0 and 3x get the process id one.
  const Case cases[] = {
      {{"frobnicate"}, std::nullopt, "zuvo does not know the command frobnicate."},
      {{"on", "--for", "3h"}, Verb::On, "zuvo on --for takes 1h, 2h, 4h, 8h or never, not 3h."},
      {{"on", "--for=90m"}, Verb::On, "zuvo on --for takes 1h, 2h, 4h, 8h or never, not 90m."},
      {{"on", "--for"}, Verb::On, "zuvo on --for needs a duration: 1h, 2h, 4h, 8h or never."},
      {{"on", "--json"}, Verb::On, "zuvo on does not take the option --json."},
      {{"off", "now"}, Verb::Off, "zuvo off takes no argument such as now."},
      {{"status", "--all"}, Verb::Status, "zuvo status does not take the option --all."},
      {{"run"}, Verb::Run, "zuvo run needs a command to run."},
      {{"run", "--display", "--"}, Verb::Run, "zuvo run needs a command to run."},
      {{"run", "--quiet", "make"}, Verb::Run, "zuvo run does not take the option --quiet."},
      {{"wait"}, Verb::Wait, "zuvo wait needs the id of at least one process."},
      {{"wait", "abc"}, Verb::Wait, "zuvo wait takes process ids, and abc is not one."},
      {{"wait", "12", "3x"}, Verb::Wait, "zuvo wait takes process ids, and 3x is not one."},
      {{"wait", "0"}, Verb::Wait, "zuvo wait takes process ids, and 0 is not one."},
      {{"wait", "-5"}, Verb::Wait, "zuvo wait does not take the option -5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Command parsed = parse(c.args);
    // Fatal, because std::get below would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    const UsageError& e = std::get<UsageError>(parsed);
    EXPECT_EQ(e, (UsageError{c.problem, c.verb}));
    const std::string text = usageErrorText(e);
    EXPECT_EQ(text, c.problem + "\n" + usageLine(c.verb) + "\n");
    EXPECT_TRUE(usageLine(c.verb).starts_with("Usage: zuvo ")) << usageLine(c.verb);
  }
}

TEST(CommandLineTest, CommandsCarryWhatTheirOptionsSay) {
  struct Case {
    std::vector<std::string_view> args;
    Command command;
  };
  // In OnCommand an unset field means "leave as it is", so `--for=never` must give a set 0 and not
  // nullopt, and 2h gives 120. Of two lid options the last one wins. Help wins over the other
  // arguments: `wait -h abc` is help, although abc alone would be a usage error.
  const Case cases[] = {
      {{"on"}, OnCommand{}},
      {{"on", "--for", "2h", "--display"}, OnCommand{120, std::nullopt, Display::KeptOn}},
      {{"on", "--for=never", "--lid-closed", "--no-display"}, OnCommand{0, contract::Mode::Closed, Display::MayTurnOff}},
      {{"on", "--lid-closed", "--lid-open", "--for", "8h"}, OnCommand{480, contract::Mode::Open, std::nullopt}},
      {{"off"}, OffCommand{}},
      {{"status"}, StatusCommand{Output::Sentence}},
      {{"status", "--json"}, StatusCommand{Output::Json}},
      {{"run", "--", "sh", "-c", "exit 7"}, RunCommand{Display::MayTurnOff, {"sh", "-c", "exit 7"}}},
      // The command's own options are its own, --help and -- among them.
      {{"run", "--display", "make", "-j8", "--help", "--"}, RunCommand{Display::KeptOn, {"make", "-j8", "--help", "--"}}},
      {{"run", "--", "--odd-name"}, RunCommand{Display::MayTurnOff, {"--odd-name"}}},
      {{"wait", "1234"}, WaitCommand{Display::MayTurnOff, {1234}}},
      {{"wait", "--display", "1234", "5678"}, WaitCommand{Display::KeptOn, {1234, 5678}}},
      {{"--help"}, HelpCommand{}},
      {{"-h"}, HelpCommand{}},
      {{"on", "--for", "2h", "--help"}, HelpCommand{Verb::On}},
      {{"run", "--help"}, HelpCommand{Verb::Run}},
      {{"wait", "-h", "abc"}, HelpCommand{Verb::Wait}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.args), c.command) << fmt::format("{}", fmt::join(c.args, " "));
}

TEST(CommandLineTest, EachCommandHasAHelpTextUnderItsUsageLineAndTheProgramsListsThemAll) {
  const std::string all = helpText(std::nullopt);
  for (const Verb verb : {Verb::On, Verb::Off, Verb::Status, Verb::Run, Verb::Wait}) {
    const std::string usage = usageLine(verb);
    const std::string help = helpText(verb);
    // The usage line and a blank line add two characters, so the size check of more than 10 asks
    // for real text after them.
    EXPECT_TRUE(help.starts_with(usage + "\n\n")) << help;
    EXPECT_GT(help.size(), usage.size() + 10) << help;
    // The program's help shows the same line indented and without its "Usage: " prefix, so the
    // prefix is cut off before the search.
    EXPECT_NE(all.find("  " + usage.substr(std::string_view("Usage: ").size()) + "\n"), std::string::npos) << usage;
  }
  for (const DurationChoice& d : durationChoices())
    EXPECT_NE(helpText(Verb::On).find(d.name), std::string::npos) << d.name;
  EXPECT_NE(all.find("3 zuvo is not running"), std::string::npos);
}

}  // namespace
}  // namespace zuvo::cli
