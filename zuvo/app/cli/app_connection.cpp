#include "zuvo/app/cli/app_connection.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "halvo/base/process.hpp"

namespace zuvo::cli {

bool displayMissing() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return false;
  return true;
}

halvo::Result<Channel> reachApp(const AppPlace& place, WhenAbsent absent) {
  auto channel = Channel::connect(place.socketPath);
  if (channel || !channel.error().is(ErrNotListening()) || absent == WhenAbsent::Fail) return channel;

  if (displayMissing())
    return halvo::fail(halvo::Error(
        "zuvo is not running, and it cannot start here: this session has no graphical display (DISPLAY and "
        "WAYLAND_DISPLAY are unset)."));
  halvo::SpawnOptions start;
  start.path = place.startPath;
  start.args = {std::string(kBackgroundFlag)};
  // As a desktop starts it: not in the command's folder, which it would keep busy.
  start.dir = "/";
  if (auto started = halvo::spawnDetached(start); !started)
    return halvo::fail(halvo::Error::wrap(fmt::format("zuvo could not be started: {}", started.error().text()),
                                          {started.error()}));
  // Several commands may start one at once: the single running copy keeps
  // one of them, and every command reaches that one.
  const auto deadline = halvo::Clock::now() + kStartPatience;
  for (auto nap = std::chrono::milliseconds(5);; nap = std::min(nap * 2, std::chrono::milliseconds(100))) {
    channel = Channel::connect(place.socketPath);
    if (channel || !channel.error().is(ErrNotListening())) return channel;
    if (halvo::Clock::now() >= deadline) break;
    std::this_thread::sleep_for(nap);
  }
  return halvo::fail(halvo::Error(fmt::format("zuvo did not start within {} seconds.", kStartPatience.count())));
}

}  // namespace zuvo::cli
