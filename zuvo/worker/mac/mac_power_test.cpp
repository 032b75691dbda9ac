// The Mac's Power over what the other mac units already check: the account
// lookup it was made with, the sentence its installation failures read as,
// and how a helper's end reaches the controller.

#include "zuvo/worker/mac/mac_power.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;

TEST(MacPowerTest, InstallRuleUsesItsLookupAndReadsAsASentence) {
  const SimMac& mac = processMac();
  MacPower power([] { return halvo::Result<halvo::platform::User>(halvo::platform::User{::getuid(), "ann lee"}); });
  auto r = power.installRule();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            R"(The rule for sudo could not be written. the login name "ann lee" cannot go into a rule for sudo as it is.)");
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(r.error().causes()[0].text(), R"(the login name "ann lee" cannot go into a rule for sudo as it is)");
  EXPECT_EQ(mac.state().prompts, 0);
}

TEST(MacPowerTest, HelperThatCannotStart) {
  TempDir dir;
  MacPower power(currentUser);
  auto helper = power.startHelper(dir.path() + "/missing", dir.path() + "/awake");
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().text(), "cannot start " + dir.path() + "/missing: no such file or directory");
}

// A stand-in for the helper program: a script that ends as the case says.
TEST(MacPowerTest, HelperEndReadsAsASentence) {
  struct Case {
    const char* script;
    const char* error;  // "" for a clean exit
    const char* problem;
  } cases[] = {
      {"echo 'could not disable sleep: sudo: a password is required' >&2; exit 1", "exit status 1",
       "Sleep could not be disabled. could not disable sleep: sudo: a password is required."},
      {"exit 0", "", "It stopped by itself."},
      {"kill -9 $$", "signal: killed", "It stopped: signal: killed."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string program = dir.path() + "/helper";
    std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    MacPower power(currentUser);
    auto helper = power.startHelper(program, dir.path() + "/awake");
    ASSERT_TRUE(helper) << helper.error().text();
    HelperEnd end = (*helper)->wait();
    EXPECT_EQ(end.error ? end.error->text() : "", c.error) << c.script;
    EXPECT_EQ(end.problem, c.problem) << c.script;
  }
}

}  // namespace
}  // namespace zuvo
