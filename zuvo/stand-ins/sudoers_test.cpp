#include "zuvo/stand-ins/sudoers.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zuvo::sim {
namespace {

// The adjacent literals join into two comment lines and a single user specification, so the one
// NOPASSWD has to carry over to all three commands.
const std::string kRule =
    "# Written by zuvo, so that it can keep this Mac awake after its lid is closed\n"
    "# without asking for an administrator's password each time. Remove this file to undo it.\n"
    "ann ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0, "
    "/usr/bin/pmset sleepnow\n";

// cmd holds the program first and its arguments after it, and must not be empty: begin() + 1 and
// cmd[0] both need a first element.
Permission allowed(std::string_view text, std::string_view login, std::vector<std::string> cmd) {
  auto entries = parseSudoers(text);
  // A text that does not parse fails the test here, so a case that wants Denied cannot pass
  // because of a syntax error. ASSERT_TRUE would not compile in a function that returns a value.
  EXPECT_TRUE(entries.has_value()) << text;
  if (!entries) return Permission::Denied;
  std::vector<std::string> args(cmd.begin() + 1, cmd.end());
  return permission(*entries, login, cmd[0], args);
}

TEST(Sudoers, TheRuleAllowsExactlyItsThreeCommandsForItsUser) {
  using P = Permission;
  struct Case {
    std::string login;
    std::vector<std::string> cmd;
    P want;
  };
  // Each denied row is a near miss of an allowed one: another value, an extra or absent argument,
  // another path, another login. "an" would get through if logins were matched by prefix.
  const Case cases[] = {
      {"ann", {"/usr/bin/pmset", "-a", "disablesleep", "1"}, P::NoPassword},
      {"ann", {"/usr/bin/pmset", "-a", "disablesleep", "0"}, P::NoPassword},
      {"ann", {"/usr/bin/pmset", "sleepnow"}, P::NoPassword},
      {"ann", {"/usr/bin/pmset", "-a", "disablesleep", "2"}, P::Denied},
      {"ann", {"/usr/bin/pmset", "-a", "disablesleep", "1", "x"}, P::Denied},
      {"ann", {"/usr/bin/pmset"}, P::Denied},
      {"ann", {"/usr/bin/pmset", "-g"}, P::Denied},
      {"ann", {"/bin/pmset", "sleepnow"}, P::Denied},
      {"bob", {"/usr/bin/pmset", "sleepnow"}, P::Denied},
      {"an", {"/usr/bin/pmset", "sleepnow"}, P::Denied},
  };
  for (const auto& c : cases) {
    // Two rows trace as "ann sleepnow"; the wanted value in the failure message tells them apart.
    SCOPED_TRACE(c.login + " " + c.cmd.back());
    EXPECT_EQ(allowed(kRule, c.login, c.cmd), c.want);
  }
}

TEST(Sudoers, ReadsTheFormsSudoUses) {
  using P = Permission;
  const std::vector<std::string> sleepNow = {"/usr/bin/pmset", "sleepnow"};
  struct Case {
    std::string text;
    P want;
  };
  // Every row is asked the same question, whether ann may run pmset sleepnow. The last one is
  // denied for want of any entry, yet its text must still parse.
  const Case cases[] = {
      {"ALL ALL=(ALL) NOPASSWD: ALL\n", P::NoPassword},
      {"ann ALL=(ALL:ALL) ALL\n", P::Password},
      {"ann ALL = (root) NOPASSWD:/usr/bin/pmset\n", P::NoPassword},  // no arguments: any arguments
      {"ann ALL=(root) NOPASSWD: /usr/bin/pmset \"\"\n", P::Denied},   // "": no arguments at all
      {"ann ALL=(root) NOPASSWD: /usr/bin/true, /usr/bin/pmset sleepnow\n", P::NoPassword},  // tags carry over
      {"ann ALL=(root) NOPASSWD: /usr/bin/true, PASSWD: /usr/bin/pmset sleepnow\n", P::Password},
      {"ann ALL=(bob) NOPASSWD: /usr/bin/pmset sleepnow\n", P::Denied},  // not as root
      {"bob, ann ALL=(root) NOPASSWD: /usr/bin/pmset sleepnow # a comment\n", P::NoPassword},
      {"ann ALL=(root) NOPASSWD: /usr/bin/pmset \\\n  sleepnow\n", P::NoPassword},  // continued line
      // The last matching entry decides.
      {"ann ALL=(root) NOPASSWD: /usr/bin/pmset sleepnow\nann ALL=(root) PASSWD: ALL\n", P::Password},
      {"Defaults env_reset\nCmnd_Alias PM = /usr/bin/pmset\n# nothing else\n", P::Denied},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.text, "ann", sleepNow), c.want) << c.text;
}

TEST(Sudoers, SyntaxErrorsNameTheirLine) {
  // Numbers count physical lines: in the last row three lines joined by backslashes come first, so
  // the bad one is 4, not 2.
  const std::pair<std::string, std::string> cases[] = {
      {"ann ALL=(root) NOPASSWD /usr/bin/pmset\n", "1: syntax error"},  // tag without colon
      {"# fine\nann ALL=(root) NOPASSWD: pmset sleepnow\n", "2: syntax error"},  // not fully qualified
      {"ann (root) NOPASSWD: /usr/bin/pmset\n", "1: syntax error"},
      {"ann ALL=\n", "1: syntax error"},
      {"ann ALL=(root) NOPASSWD: /usr/bin/pmset \\\n -a \\\n sleepnow\nann ALL=(root) x\n", "4: syntax error"},
  };
  for (const auto& [text, err] : cases) {
    auto r = parseSudoers(text);
    // Stops the test at once, because error() below is meaningful only on a failed result.
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text(), err) << text;
  }
}

// The built-in check must agree with the real visudo wherever the real one is here.
TEST(Sudoers, BuiltInCheckAgreesWithVisudo) {
  // The process id keeps test runs going on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("zuvo-sudoers-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::pair<std::string, bool> cases[] = {
      {kRule, true},
      {"", true},
      {"ann ALL=(root) NOPASSWD /usr/bin/pmset\n", false},
      {"ann ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1,\n", false},
      {"ann ALL=(root) NOPASSWD: /usr/bin/pmset sleepnow\n", true},
  };
  int n = 0;
  for (const auto& [text, valid] : cases) {
    std::string path = (dir / ("r" + std::to_string(n++))).string();
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before a check opens the file.
    std::ofstream(path) << text;
    auto builtin = builtinSudoersCheck(path);
    EXPECT_EQ(builtin.status == 0, valid) << text << builtin.err;
    if (valid) {
      EXPECT_EQ(builtin.out, path + ": parsed OK\n");
    }
    if (::access("/usr/sbin/visudo", X_OK) == 0) {
      EXPECT_EQ(checkSudoersFile(path).status == 0, valid) << text;
    }
  }
  // The cases above wrote only r0 to r4, so this name does not exist in the folder.
  auto missing = builtinSudoersCheck((dir / "missing").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "visudo: unable to open " + (dir / "missing").string() + ": No such file or directory\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvo::sim
