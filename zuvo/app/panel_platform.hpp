#pragma once
// The name of the system the app runs on, for the texts that speak of it
// ("macOS asks for an administrator's password").

#include <QString>

namespace zuvo::app {

inline QString platformName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#else
  return QStringLiteral("Linux");
#endif
}

}  // namespace zuvo::app
