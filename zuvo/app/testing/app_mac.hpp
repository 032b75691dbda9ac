#pragma once
// Test support of the app's tests: a simulated Mac whose worker this process
// supervises. While it lives, the environment the worker inherits points at
// the Mac and at a private home.

#include <list>
#include <string>

#include "halvo/testing/scoped_env.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::app::testing {

class AppMac {
 public:
  AppMac() {
    for (const std::string& entry : mac_.env()) {
      const auto eq = entry.find('=');
      env_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  // Puts back the last set first, so that a name set twice ends as it was.
  ~AppMac() {
    while (!env_.empty()) env_.pop_back();
  }
  const zuvo::testing::SimMac& mac() const { return mac_; }

 private:
  zuvo::testing::SimMac mac_;
  std::list<halvo::testing::ScopedEnv> env_;
};

}  // namespace zuvo::app::testing
