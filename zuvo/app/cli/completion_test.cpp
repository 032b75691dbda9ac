// The bash completion that is installed with the app, run in bash without
// bash-completion's own functions, as a fresh shell would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/process.hpp"

namespace zuvo::cli {
namespace {

// The completions bash offers for `line`, whose last word is the one completed.
std::string completions(const std::string& line) {
  halvo::SpawnOptions o;
  o.path = "/bin/bash";
  o.args = {"--norc", "-c",
            fmt::format(R"(source "{}"; COMP_WORDS=({}); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); _zuvo;
                           printf '%s\n' "${{COMPREPLY[@]}}")",
                        ZUVO_BASH_COMPLETION, line)};
  auto run = halvo::run(o, halvo::Collect::Separate);
  EXPECT_TRUE(run.status) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST(CompletionTest, OffersTheCommandsTheirOptionsAndTheirValues) {
  struct Case {
    std::string line;
    std::string offered;
  };
  const Case cases[] = {
      {"zuvo ''", "on\noff\nstatus\nrun\nwait\n--help\n--version\n--login\n--background\n"},
      {"zuvo st", "status\n"},
      {"zuvo on --for ''", "1h\n2h\n4h\n8h\nnever\n"},
      {"zuvo on --for 2h --lid-", "--lid-closed\n--lid-open\n"},
      {"zuvo status -", "--json\n--help\n"},
      {"zuvo run --d", "--display\n"},
      {"zuvo wait --", "--display\n--help\n"},
      // The command that `run` runs is any command bash knows.
      {"zuvo run -- zuvo-no-such-comm", "\n"},
      {"zuvo run --display -- printen", "printenv\n"},
      {"zuvo wait 1", ""},
  };
  for (const Case& c : cases) {
    const std::string got = completions(c.line);
    if (c.line == "zuvo wait 1") {
      // Process ids only, the init process's among them.
      EXPECT_NE(got.find("1\n"), std::string::npos) << got;
      EXPECT_EQ(got.find_first_not_of("0123456789\n"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.offered) << c.line;
    }
  }
}

}  // namespace
}  // namespace zuvo::cli
