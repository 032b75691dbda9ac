#pragma once
// The app's log: each line on standard output as "zuvo: " and a lower-case
// fragment, written out at once, so that a script (or a test) that follows
// the app sees a line as soon as the app has decided or done what it says.

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace zuvo::app {

inline void log(std::string_view line) {
  fmt::print("zuvo: {}\n", line);
  std::fflush(stdout);
}

}  // namespace zuvo::app
