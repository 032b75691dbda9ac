#pragma once
// Test support: sets an environment variable of this process, or removes it,
// for the life of the object, and then puts back what was there before.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace halvo::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    int r = value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
    EXPECT_EQ(r, 0) << name_;
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace halvo::testing
