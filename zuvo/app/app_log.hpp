#pragma once
// The app's log: a few lines on standard output, each "zuvo: " and a
// lower-case fragment, written at once so that a script or a test reading the
// output follows the app as it goes.

#include <QString>

#include <cstdio>

namespace zuvo::app {

inline void log(const QString& line) {
  std::printf("zuvo: %s\n", qPrintable(line));
  std::fflush(stdout);
}

}  // namespace zuvo::app
