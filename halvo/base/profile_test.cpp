/*
 * Checks how HALVO_PROFILE and the user's configuration folder combine into a profile name and a
 * path. Each test first fixes the environment with scoped guards, then calls the functions, which
 * read the variables anew, and the guards restore the old values as their scopes end. The
 * variables belong to the whole process, so these tests must not run beside other threads that use
 * them.
 */
#include "halvo/base/profile.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before set runs, because changing the variable can invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  void set(const std::optional<std::string>& v) {
    // No value unsets the variable, while an empty string sets it to empty; the table below tries
    // both.
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Profile, NameAndFolderFollowTheVariable) {
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  struct Case {
    std::optional<std::string> value;
    std::string name;
    std::string dir;
  };
  // The "-" case gives "zuvo" + "-" + "-", hence the two dashes in "zuvo--".
  const Case cases[] = {
      {std::nullopt, "", "/cfg/zuvo"},
      {"", "", "/cfg/zuvo"},
      {"test-2", "test-2", "/cfg/zuvo-test-2"},
      {"A-z-0-9", "A-z-0-9", "/cfg/zuvo-A-z-0-9"},
      {"-", "-", "/cfg/zuvo--"},
      // Any other character anywhere makes the whole value count as none.
      {"test_2", "", "/cfg/zuvo"},
      {"test 2", "", "/cfg/zuvo"},
      {"test.2", "", "/cfg/zuvo"},
      {"../up", "", "/cfg/zuvo"},
      {"t\xc3\xa9st", "", "/cfg/zuvo"},  // é
      {"test-2\n", "", "/cfg/zuvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    ScopedEnv p("HALVO_PROFILE", c.value);
    EXPECT_EQ(halvo::profile::name(), c.name);
    auto dir = halvo::profile::dir("zuvo");
    ASSERT_TRUE(dir.has_value()) << dir.error().text();
    EXPECT_EQ(*dir, c.dir);
  }
}

TEST(Profile, FolderIsUnderTheConfigurationFolderAndNotCreated) {
  ScopedEnv p("HALVO_PROFILE", "t1");
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/nonexistent-home");
    // With XDG_CONFIG_HOME unset the path starts from HOME. That folder does not exist, yet the
    // call succeeds, since dir only builds a string.
    EXPECT_EQ(halvo::profile::dir("zuvo"), "/nonexistent-home/.config/zuvo-t1");
  }
  {
    // Without a configuration folder there is no profile folder either.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(halvo::profile::dir("zuvo").has_value());
  }
}

}  // namespace
