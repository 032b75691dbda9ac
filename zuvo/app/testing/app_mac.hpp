#pragma once
// Test support of the app's tests: a simulated Mac whose worker this process
// supervises. While it lives, the environment the worker inherits points at
// the Mac and at a private home.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::app::testing {

class AppMac {
 public:
  AppMac() {
    for (const std::string& entry : mac_.env()) {
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  ~AppMac() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  const zuvo::testing::SimMac& mac() const { return mac_; }

 private:
  zuvo::testing::SimMac mac_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zuvo::app::testing
