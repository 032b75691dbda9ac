/*
 * Checks the flag parser through whole argument lists: the values written, the arguments left
 * over, the exact failure texts, the usage text and the exit statuses. Most tests build a Flags,
 * whose constructor ties a FlagSet to its own members, then call parse and read those members
 * back. Tables of cases cover parsing and failures, with a new Flags for each case. Code that ends
 * the process runs in death tests, which watch a child process's status and standard error.
 */
#include "halvo/worker/flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/worker/worker.hpp"

namespace halvo {
namespace {

// A flag set like the keep-awake worker's: the worker flags plus a text and a number.
struct Flags {
  // The set holds pointers to these members, so a Flags must stay where it was built: a copy's set
  // would still write into the original.
  WorkerOptions opts;
  std::string helper;
  std::int64_t parent = 0;
  FlagSet set{"zuvo-worker"};

  // The body runs after the members have their starting values, which the set records as defaults.
  Flags() {
    opts.registerFlags(set);
    set.stringFlag("helper", &helper, "run as the helper for this flag file");
    set.intFlag("parent", &parent, "the process id of the worker");
  }
};

// Each case lists the arguments, then the values expected in every target and in rest(). The
// number forms show how the prefix picks the base: "0x1F" is 31, "010" is 8 and "0b1_01" is binary
// 101, so 5.
TEST(Flags, ParsesAsGoDoes) {
  struct Case {
    std::vector<std::string> args;
    bool json, quiet, version;
    std::string helper;
    std::int64_t parent;
    std::vector<std::string> rest;
  };
  std::vector<Case> cases = {
      {{}, false, false, false, "", 0, {}},
      {{"-json", "-quiet"}, true, true, false, "", 0, {}},
      {{"--version"}, false, false, true, "", 0, {}},
      {{"-json=false", "-quiet=1", "-version=T"}, false, true, true, "", 0, {}},
      {{"-json", "-json=0"}, false, false, false, "", 0, {}},  // the last one wins
      {{"-helper", "/a b/awake", "-parent", "42"}, false, false, false, "/a b/awake", 42, {}},
      {{"-helper=x=y", "--parent=0x1F"}, false, false, false, "x=y", 31, {}},
      {{"-parent", "-7"}, false, false, false, "", -7, {}},
      {{"-parent", "010"}, false, false, false, "", 8, {}},
      {{"-parent", "0b1_01"}, false, false, false, "", 5, {}},
      {{"-parent", "1_000"}, false, false, false, "", 1000, {}},
      {{"-helper", "-json"}, false, false, false, "-json", 0, {}},  // a text flag takes the next argument whatever it is
      // Parsing stops at the first argument that is not a flag, at "-" and after "--".
      {{"-json", "x", "-quiet"}, true, false, false, "", 0, {"x", "-quiet"}},
      {{"-json", "false"}, true, false, false, "", 0, {"false"}},
      {{"-", "-json"}, false, false, false, "", 0, {"-", "-json"}},
      {{"--", "-json"}, false, false, false, "", 0, {"-json"}},
  };
  for (const auto& c : cases) {
    // A new set for each case, because parse leaves unmentioned targets as they were and an
    // earlier case would show through.
    Flags f;
    auto r = f.set.parse(c.args);
    std::string where = ::testing::PrintToString(c.args);
    // Stops the test at a failed parse, as the checks after it would say nothing useful; those go
    // on after a mismatch, and where tells which case it was.
    ASSERT_TRUE(r) << where << ": " << r.error().text();
    EXPECT_EQ(f.opts.json, c.json) << where;
    EXPECT_EQ(f.opts.quiet, c.quiet) << where;
    EXPECT_EQ(f.opts.showVersion, c.version) << where;
    EXPECT_EQ(f.helper, c.helper) << where;
    EXPECT_EQ(f.parent, c.parent) << where;
    EXPECT_EQ(f.set.rest(), c.rest) << where;
  }
}

// Compares whole messages, since users see them as they are. They show the name with one dash and
// without its value, so "--nope=1" is reported as -nope. "08" fails because the leading zero
// selects octal, where 8 is not a digit.
TEST(Flags, FailuresReadAsGosDo) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  std::vector<Case> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-helper"}, "flag needs an argument: -helper"},
      {{"-json", "-parent"}, "flag needs an argument: -parent"},
      {{"-parent", "x"}, R"(invalid value "x" for flag -parent: parse error)"},
      {{"-parent="}, R"(invalid value "" for flag -parent: parse error)"},
      {{"-parent", "1__0"}, R"(invalid value "1__0" for flag -parent: parse error)"},
      {{"-parent", "_1"}, R"(invalid value "_1" for flag -parent: parse error)"},
      {{"-parent", "08"}, R"(invalid value "08" for flag -parent: parse error)"},
      {{"-parent", "9223372036854775808"}, R"(invalid value "9223372036854775808" for flag -parent: value out of range)"},
      {{"-json=yes"}, R"(invalid boolean value "yes" for -json: parse error)"},
      {{"-json="}, R"(invalid boolean value "" for -json: parse error)"},
      {{"---json"}, "bad flag syntax: ---json"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Flags f;
    auto r = f.set.parse(c.args);
    ASSERT_FALSE(r) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().text(), c.text);
    // parseOrExit ends with status 0 for ErrHelp(), so an ordinary failure must not match it.
    EXPECT_FALSE(r.error().is(ErrHelp()));
  }
  // Help is recognised with one dash or two, and even with a value attached.
  for (std::string help : {"-h", "-help", "--help", "-h=1"}) {
    Flags f;
    // The flag before shows that help is noticed midway through the arguments, not only in first
    // place.
    auto r = f.set.parse({"-json", help, "-quiet"});
    ASSERT_FALSE(r) << help;
    EXPECT_TRUE(r.error().is(ErrHelp())) << help;
    EXPECT_EQ(r.error().text(), "flag: help requested");
  }
}

// One Flags serves all three calls, as each successful parse overwrites parent. The negative side
// reaches one further than the positive, matching the two limits in parseInt.
TEST(Flags, NumbersAtTheEdgesOfTheRange) {
  Flags f;
  ASSERT_TRUE(f.set.parse({"-parent", "9223372036854775807"}));
  EXPECT_EQ(f.parent, INT64_MAX);
  ASSERT_TRUE(f.set.parse({"-parent", "-9223372036854775808"}));
  EXPECT_EQ(f.parent, INT64_MIN);
  // The magnitude is 2^63 + 1, one past the negative limit. At the last digit n is 2^59, above
  // (2^63 - 1) / 16 = 2^59 - 1, so it counts as overflow.
  auto r = f.set.parse({"-parent", "-0x8000000000000001"});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), ::testing::EndsWith("value out of range"));
}

// Compares the full text, so order, indentation and defaults are all fixed by it. The extra flags
// are defined last yet appear among the others, which shows the sorting by name.
TEST(Flags, UsageListsFlagsSortedWithTheirHelp) {
  Flags f;
  f.helper = "ignored";  // defaults are taken when a flag is defined, not later
  // These three start away from 0, empty and false, so that their defaults are printed.
  std::int64_t limit = 5;
  std::string mode = "open";
  bool v = true;
  // The back-quoted word replaces "int" as the placeholder and loses its quotes in the help.
  f.set.intFlag("limit", &limit, "at most `count` tries");
  f.set.stringFlag("mode", &mode, "the mode\nopen or closed");
  // "  -v" is just four characters long, the most that keeps the help on the same line.
  f.set.boolFlag("v", &v, "verbose");
  EXPECT_EQ(f.set.usage(),
            "Usage of zuvo-worker:\n"
            "  -helper string\n"
            "    \trun as the helper for this flag file\n"
            "  -json\n"
            "    \temit the event stream as JSON on stdout\n"
            "  -limit count\n"
            "    \tat most count tries (default 5)\n"
            "  -mode string\n"
            "    \tthe mode\n"
            "    \topen or closed (default \"open\")\n"
            "  -parent int\n"
            "    \tthe process id of the worker\n"
            "  -quiet\n"
            "    \tsuppress the log on stderr\n"
            "  -v\tverbose (default true)\n"
            "  -version\n"
            "    \tprint the version and exit\n");
}

TEST(Flags, RegisterFlagsStartsFromNo) {
  WorkerOptions opts;
  // Set to true first, so that the check below can tell that registerFlags resets them.
  opts.json = opts.quiet = opts.showVersion = true;
  FlagSet set("w");
  opts.registerFlags(set);
  EXPECT_FALSE(opts.json || opts.quiet || opts.showVersion);
  // Shows that the set writes into this same opts, and only into the field whose flag was given.
  ASSERT_TRUE(set.parse({"-quiet"}));
  EXPECT_TRUE(opts.quiet);
  EXPECT_FALSE(opts.json);
}

TEST(FlagsDeathTest, ParseOrExitEndsWithGosStatuses) {
  // In this style the child process runs the test program afresh up to the death statement,
  // instead of carrying on from a fork, which is more dependable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against standard error and need not cover all of it, so the list of
  // flags after the heading is left out.
  EXPECT_EXIT(Flags().set.parseOrExit({"-x"}), ::testing::ExitedWithCode(2),
              "flag provided but not defined: -x\nUsage of zuvo-worker:\n");
  // The leading ^ requires the usage to come first, with no failure message before it.
  EXPECT_EXIT(Flags().set.parseOrExit({"-help"}), ::testing::ExitedWithCode(0), "^Usage of zuvo-worker:\n");
  // Here the second definition ends the process from add, before any parsing.
  EXPECT_EXIT(
      {
        FlagSet set("w");
        bool a = false;
        set.boolFlag("a", &a, "");
        set.boolFlag("a", &a, "");
      },
      ::testing::ExitedWithCode(2), "w flag redefined: a");
}

TEST(FlagsDeathTest, PrintVersionAndExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WorkerOptions none;
  // Runs in the test process itself, so an exit here would end the whole test program.
  none.printVersionAndExit();  // without -version it does nothing
  // The version goes to standard output; the exit status is what can be seen here.
  WorkerOptions asked;
  // Set directly, without a FlagSet, as printVersionAndExit is being tested apart from parsing.
  asked.showVersion = true;
  EXPECT_EXIT(asked.printVersionAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvo
