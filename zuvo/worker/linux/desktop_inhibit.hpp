#pragma once
// The desktop's own inhibits, which a logind lock alone does not replace:
// desktops decide on idle suspend themselves and ask logind to suspend as the
// user, and logind lets a user's own locks be overridden by that same user.
//
// The inhibits are taken over a session-bus connection of their own. Every
// service named here drops what a connection took when the connection ends, so
// they end with the worker however it ends, and with the bus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo::desktop {

inline constexpr dbus::Target kPortal{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Inhibit"};
inline constexpr dbus::Target kPowerManagement{"org.freedesktop.PowerManagement",
                                               "/org/freedesktop/PowerManagement/Inhibit",
                                               "org.freedesktop.PowerManagement.Inhibit"};
inline constexpr dbus::Target kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver"};

// The portal's inhibit flags: suspend keeps the machine from sleeping; idle
// keeps the session from going idle, which on GNOME and KDE also keeps the
// screen on, so it belongs to the display choice.
inline constexpr std::uint32_t kPortalSuspend = 4;
inline constexpr std::uint32_t kPortalIdle = 8;

// Inhibits holds what the desktop granted, and releases each on destruction.
class Inhibits {
 public:
  // Takes the portal's inhibit (suspend, and idle with the display kept on), or,
  // where no portal answers, the session's power-management inhibit; with the
  // display kept on, or where neither answers, also the screen saver's. What no
  // service answers is left out: nullptr when there is no session bus or
  // nothing answered at all.
  static std::unique_ptr<Inhibits> take(DisplayChoice display, const std::string& why);
  ~Inhibits();
  Inhibits(const Inhibits&) = delete;
  Inhibits& operator=(const Inhibits&) = delete;

 private:
  explicit Inhibits(dbus::Bus bus) : bus_(std::move(bus)) {}
  dbus::Bus bus_;
  std::optional<std::string> portalRequest_;
  std::optional<std::uint32_t> powerCookie_;
  std::optional<std::uint32_t> screenCookie_;
};

}  // namespace zuvo::desktop
