/*
 * Checks the Exec conversion in both directions from one table, then the reader alone on values
 * the writer would not produce, such as extra spaces, field codes and unclosed quotes.
 */
#include "halvo/base/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace halvo::desktop_entry {
namespace {

TEST(DesktopEntry, ExecValueQuotesEachArgumentAndReadsBack) {
  struct Row {
    std::vector<std::string> args;
    std::string exec;
  };
  // Raw strings show the value exactly as stored. For `"q"`, quoting gives `\"q\"` and value
  // escaping doubles each backslash, giving `\\"q\\"`.
  const Row rows[] = {
      {{"/opt/zuvo/zuvo-worker", "-repair"}, "/opt/zuvo/zuvo-worker -repair"},
      {{"/home/a b/zuvo-worker", "-repair"}, R"("/home/a b/zuvo-worker" -repair)"},
      {{"/usr/bin/env", "ZUVO_SYSTEM_ROOT=/tmp/a b", "/w"}, R"(/usr/bin/env "ZUVO_SYSTEM_ROOT=/tmp/a b" /w)"},
      {{"/home/it's/w"}, R"("/home/it's/w")"},
      {{R"(/home/"q"/w)"}, R"("/home/\\"q\\"/w")"},
      {{R"(/home/back\slash/w)"}, R"("/home/back\\\\slash/w")"},
      {{"/home/$HOME/`x`/w"}, R"("/home/\\$HOME/\\`x\\`/w")"},
      {{"/home/100%/w", "%f"}, "/home/100%%/w %%f"},
      {{"/home/line\nbreak/w"}, R"("/home/line\nbreak/w")"},
      {{"/w", ""}, R"(/w "")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(execValue(row.args), row.exec);
    EXPECT_EQ(execArguments(row.exec), row.args) << row.exec;
  }
}

TEST(DesktopEntry, ExecArgumentsOfValuesOthersWrote) {
  EXPECT_EQ(execArguments(R"(  /usr/bin/x   --flag )"), (std::vector<std::string>{"/usr/bin/x", "--flag"}));
  // `\s` turns into a space before the value is split, so it separates two arguments here.
  EXPECT_EQ(execArguments(R"(/usr/bin/x\s%U)"), (std::vector<std::string>{"/usr/bin/x", "%U"}));
  EXPECT_EQ(execArguments(R"("/unterminated)"), std::nullopt);
  // One unclosed quote rejects the whole value, including the argument already read.
  EXPECT_EQ(execArguments(R"(/x "-a)"), std::nullopt);
  EXPECT_EQ(execArguments("   "), std::nullopt);
  EXPECT_EQ(execArguments(""), std::nullopt);
}

}  // namespace
}  // namespace halvo::desktop_entry
