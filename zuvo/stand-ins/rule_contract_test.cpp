// The simulated Mac checks what the worker does with parsers and paths of its
// own, so it stays an independent check of the worker. These tests feed it
// exactly what the worker writes and runs, so the two cannot drift apart
// unnoticed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zuvo/stand-ins/rule_script.hpp"
#include "zuvo/stand-ins/sim_root.hpp"
#include "zuvo/stand-ins/sudoers.hpp"
#include "zuvo/worker/mac/rule.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo::sim {
namespace {

// Looks each tool up by name in the simulated Mac's table and compares its path with the constant
// the worker uses, so a path changed on one side alone fails here.
TEST(RuleContract, TheWorkerRunsEveryToolWhereTheSimulatedMacLaysItOut) {
  struct Case {
    std::string_view name, workerPath;
  };
  const Case cases[] = {
      {"caffeinate", tools::kCaffeinate}, {"ioreg", tools::kIoreg},         {"pmset", tools::kPmset},
      {"sudo", tools::kSudo},             {"osascript", tools::kOsascript}, {"visudo", tools::kVisudo},
  };
  for (const auto& c : cases) {
    const ToolInfo* tool = findTool(c.name);
    // Ends the test on a missing tool, since the next line dereferences the pointer.
    ASSERT_NE(tool, nullptr) << c.name;
    EXPECT_EQ(tool->macPath, c.workerPath);
  }
  EXPECT_EQ(tools::kSudoersDir, kSudoersDir);
}

TEST(RuleContract, TheWorkersScriptIsTheOneTheSimulatedOsascriptRuns) {
  const std::string path = std::string(kSudoersDir) + "/zuvo-501";
  struct Case {
    Privileges privileges;
    bool administrator;
  };
  // The parser takes the privileges suffix as optional, so both forms must parse and differ only
  // in the flag.
  for (auto c : {Case{Privileges::Administrator, true}, Case{Privileges::User, false}}) {
    auto args = writeRuleArgs(path, ruleText("alice"), c.privileges);
    // The seven words are -e, the opening line, -e, the body, -e, the closing line and the rule
    // text. The count is asserted first because the body is then taken by index, as args[3].
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[1], "on run argv");
    auto script = parseRuleScript(args[3]);
    ASSERT_TRUE(script.has_value()) << args[3];
    EXPECT_EQ(script->path, path);
    EXPECT_EQ(script->dir, kSudoersDir);
    EXPECT_EQ(script->administrator, c.administrator);
  }
}

TEST(RuleContract, TheWorkersRuleGrantsExactlyThePmsetCommandsOfTheSimulatedMac) {
  auto entries = parseSudoers(ruleText("alice"));
  ASSERT_TRUE(entries) << entries.error().text();
  const std::string command(findTool("pmset")->macPath);

  struct Case {
    std::string login;
    std::vector<std::string> args;
    Permission want;
  };
  // Three command lines are granted without a password. The others each miss by one thing: a value
  // other than 1 or 0, a query instead of a change, no arguments at all, or another login.
  const Case cases[] = {
      {"alice", {"-a", "disablesleep", "1"}, Permission::NoPassword},
      {"alice", {"-a", "disablesleep", "0"}, Permission::NoPassword},
      {"alice", {"sleepnow"}, Permission::NoPassword},
      {"alice", {"-a", "disablesleep", "2"}, Permission::Denied},
      {"alice", {"-g"}, Permission::Denied},
      {"alice", {}, Permission::Denied},
      {"bob", {"sleepnow"}, Permission::Denied},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permission(*entries, c.login, command, c.args), c.want) << c.login << " " << c.args.size();
}

}  // namespace
}  // namespace zuvo::sim
