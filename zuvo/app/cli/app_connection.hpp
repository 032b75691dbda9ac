#pragma once
// How a command reaches the running app: the app's single-copy socket, the
// same for every copy of one installation; and, for the commands that need
// one, an app started in the background as the desktop would start it,
// detached from the command, from where the installation starts.

#include <chrono>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "zuvo/app/cli/channel.hpp"

namespace zuvo::cli {

// The app's option for a start by a command: no window is opened.
inline constexpr std::string_view kBackgroundFlag = "--background";
// How long a command waits for an app it started to listen.
inline constexpr std::chrono::seconds kStartPatience{5};

struct AppPlace {
  std::string socketPath;  // where the running copy listens
  std::string startPath;   // the program a start runs
  // This program's installation's.
  static AppPlace ofThisProgram();
};

enum class WhenAbsent { Fail, Start };

// Whether this session has no graphical display for the app: none of
// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY is set.
bool displayMissing();

// A channel to the running app. With nobody listening: WhenAbsent::Fail
// fails with ErrNotListening ("zuvo is not running."); WhenAbsent::Start
// starts `startPath --background` detached and connects once it listens,
// failing with "zuvo did not start within 5 seconds." when it does not, and
// at once when there is no display to start it on.
halvo::Result<Channel> reachApp(const AppPlace& place, WhenAbsent absent);

}  // namespace zuvo::cli
