#pragma once
// The system the app runs on, for the texts that speak of it ("macOS asks for
// an administrator's password") and for those shown before the worker has
// said which machine it keeps awake.

#include <QString>

#include "zuvo/app/status.hpp"

namespace zuvo::app {

inline QString platformName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#else
  return QStringLiteral("Linux");
#endif
}

// The machine a worker of this build keeps awake, unless its status says
// otherwise (a simulated Mac on Linux).
inline Status::Machine platformMachine() {
#if defined(Q_OS_MACOS)
  return Status::Machine::Mac;
#else
  return Status::Machine::Linux;
#endif
}

}  // namespace zuvo::app
