/*
 * Checks how a rule is composed, which login names are accepted, how the osascript arguments are
 * put together and which sentence a failure becomes. Apart from the last test, these compare the
 * return values of plain functions and need no simulated Mac. The last one runs installRule
 * against a simulated Mac with a lookup of its own, then examines the command log, the sudoers
 * folder and the prompt count to show that the refusal came before any step with an effect.
 */
#include "zuvo/worker/mac/rule.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

TEST(RuleTest, FileIsNamedAfterTheRealUserId) {
  EXPECT_EQ(ruleFile(), "/private/etc/sudoers.d/zuvo-" + std::to_string(::getuid()));
}

TEST(RuleTest, TextAllowsExactlyTheThreePmsetCommands) {
  // The login is the only variable part. The comparison covers the whole string, final newline
  // included, so an added command or a changed argument fails here.
  EXPECT_EQ(ruleText("ann"),
            "# Written by zuvo, so that it can keep this Mac awake after its lid is closed\n"
            "# without asking for an administrator's password each time. Remove this file to undo it.\n"
            "ann ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0, "
            "/usr/bin/pmset sleepnow\n");
}

TEST(RuleTest, OnlyPlainLoginNamesGoIntoARule) {
  // A newline, comma or equals sign in a name would add a line, a user or other syntax to the
  // rule. The name with a NUL is built with an explicit length of 3, since a plain literal would
  // stop at the NUL and test "a", which is allowed.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"ann", true},          {"Ann.Lee_2", true}, {"a-b", true},      {"_svc", true},   {".x", true},
      {"", false},            {"-ann", false},     {"ann lee", false}, {"ann,bob", false}, {"a=b", false},
      {"ann\"", false},       {"ann'", false},     {"ann\nALL ALL=(ALL) ALL", false},   {"ann\\", false},
      {"ann#1", false},       {"%admin", false},   {"ann\t", false},  {"änn", false},    {"ann:x", false},
      {std::string("a\0b", 3), false},
      // sudoers reads these as every user or as aliases, not as a login.
      {"ALL", false},         {"ADMINS", false},   {"A1", false},      {"SVC_2", false},  {"ANN-LEE", false},
      {"ANN.LEE", false},     {"Ann", true},       {"aLL", true},      {"a1", true},     {"123", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ruleSafeLogin(c.name), c.ok) << c.name;
}

TEST(RuleTest, WriteRuleArgsKeepTheTextOutOfTheScript) {
  // Written out again here, not shared with the code under test, so a change to the shell chain
  // has to be made in both places.
  const std::string tail =
      R"( & " && printf '%s' " & quoted form of item 1 of argv & " > " & f & ".tmp && chmod 0440 " & f & ".tmp && /usr/sbin/visudo -cf " & f & ".tmp && mv " & f & ".tmp " & f)";
  ASSERT_EQ(tail.size(), 165u);
  const std::string text = ruleText("ann");

  auto args = writeRuleArgs("/private/etc/sudoers.d/zuvo-501", text, Privileges::Administrator);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "-e");
  EXPECT_EQ(args[1], "on run argv");
  EXPECT_EQ(args[2], "-e");
  EXPECT_EQ(args[3],
            "set f to quoted form of \"/private/etc/sudoers.d/zuvo-501\"\n"
            "do shell script \"umask 077; mkdir -p \" & quoted form of \"/private/etc/sudoers.d\"" +
                tail + " with administrator privileges");
  EXPECT_EQ(args[4], "-e");
  EXPECT_EQ(args[5], "end run");
  EXPECT_EQ(args[6], text);
  // The login occurs in the text alone; finding it in the script would mean that the text had been
  // spliced into the source.
  EXPECT_EQ(args[3].find("ann"), std::string::npos);

  // Once C++ has read the literal, this path is /x/"q\/rule. In the AppleScript source the quote
  // and the backslash each gain a backslash, in the path and in its folder alike.
  auto plain = writeRuleArgs("/x/\"q\\/rule", "t", Privileges::User);
  EXPECT_EQ(plain[3],
            "set f to quoted form of \"/x/\\\"q\\\\/rule\"\n"
            "do shell script \"umask 077; mkdir -p \" & quoted form of \"/x/\\\"q\\\\\"" +
                tail);
}

TEST(RuleTest, RuleProblem) {
  // The first case is recognised by its -128. Of the two lines in the syntax error case only the
  // last is kept. A text that already ends in a full stop, as in the final case, does not get a
  // second one.
  struct Case {
    const char* err;
    const char* want;
  } cases[] = {
      {"0:123: execution error: User canceled. (-128) (exit status 1)", "The administrator's password was not given."},
      {"execution error: Sorry, try again. (exit status 1)",
       "The rule for sudo could not be written. execution error: Sorry, try again. (exit status 1)."},
      {"sudoers.tmp:3: syntax error\nparse error in sudoers.tmp (exit status 1)",
       "The rule for sudo could not be written. parse error in sudoers.tmp (exit status 1)."},
      {"the rule was written to /private/etc/sudoers.d/zuvo-501, but sudo does not follow it",
       "The rule for sudo could not be written. the rule was written to /private/etc/sudoers.d/zuvo-501, but "
       "sudo does not follow it."},
      {"user: unknown userid 501", "The rule for sudo could not be written. user: unknown userid 501."},
      {"already a sentence.", "The rule for sudo could not be written. already a sentence."},
  };
  for (const auto& c : cases) EXPECT_EQ(ruleProblem(halvo::Error(c.err)), c.want) << c.err;
}

// A login name is spliced into the rule; one that could change what the rule
// grants stops the installation before anything runs or is written.
TEST(RuleTest, InstallRefusesLoginNamesThatCouldChangeTheRule) {
  testing::SimMac mac;
  struct Case {
    std::string login;
    std::string problem;
  } cases[] = {
      {"ann lee", R"(The rule for sudo could not be written. the login name "ann lee" cannot go into a rule for sudo as it is.)"},
      {"ann,bob", R"(The rule for sudo could not be written. the login name "ann,bob" cannot go into a rule for sudo as it is.)"},
      {"ann=ALL", R"(The rule for sudo could not be written. the login name "ann=ALL" cannot go into a rule for sudo as it is.)"},
      {"ann\"", R"(The rule for sudo could not be written. the login name "ann\"" cannot go into a rule for sudo as it is.)"},
      {"ann\nALL ALL=(ALL) NOPASSWD: ALL",
       R"(The rule for sudo could not be written. the login name "ann\nALL ALL=(ALL) NOPASSWD: ALL" cannot go into a rule for sudo as it is.)"},
      {"-ann", R"(The rule for sudo could not be written. the login name "-ann" cannot go into a rule for sudo as it is.)"},
      {"ALL", R"(The rule for sudo could not be written. the login name "ALL" cannot go into a rule for sudo as it is.)"},
      {"ADMINS", R"(The rule for sudo could not be written. the login name "ADMINS" cannot go into a rule for sudo as it is.)"},
  };
  for (const auto& c : cases) {
    // The lookup succeeds with the case's login, so the failure has to come from the name check
    // and not from the lookup.
    auto r = installRule(mac.system(), [&] { return halvo::Result<halvo::platform::User>(halvo::platform::User{::getuid(), c.login}); });
    ASSERT_FALSE(r) << c.login;
    EXPECT_EQ(ruleProblem(r.error()), c.problem);
  }
  // A lookup that fails is passed on as it is.
  auto r = installRule(mac.system(), [] { return halvo::Result<halvo::platform::User>(halvo::fail(halvo::Error("user: unknown userid 501"))); });
  ASSERT_FALSE(r);
  EXPECT_EQ(ruleProblem(r.error()), "The rule for sudo could not be written. user: unknown userid 501.");

  // Nothing ran and nothing was written.
  for (const auto& cmd : mac.commands()) {
    EXPECT_FALSE(cmd.starts_with("/usr/bin/osascript")) << cmd;
    EXPECT_FALSE(cmd.starts_with("/usr/sbin/visudo")) << cmd;
  }
  // is_empty throws for a missing path, so this also needs the simulated Mac to have the folder.
  EXPECT_TRUE(std::filesystem::is_empty(mac.root() + "/private/etc/sudoers.d"));
  EXPECT_EQ(mac.state().prompts, 0);
}

}  // namespace
}  // namespace zuvo
