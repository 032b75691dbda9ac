#pragma once
// What the Linux backend asks of logind (org.freedesktop.login1): inhibitor
// locks, the list of them, suspend; and of polkit, which decides for logind
// whether this user may take the closed-lid locks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"
#include "zuvo/worker/linux/bus.hpp"

namespace zuvo::logind {

inline constexpr dbus::Target kManager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager"};
inline constexpr dbus::Target kPolkit{"org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                      "org.freedesktop.PolicyKit1.Authority"};

// Who the locks are for, as logind lists them.
inline constexpr const char* kWho = "zuvo";
// What the lid-open hold keeps off, and what the closed-lid helper does.
inline constexpr const char* kIdleLock = "idle:sleep";
inline constexpr const char* kLidLock = "handle-lid-switch:sleep";

// The polkit actions logind checks for the closed-lid helper's lock.
inline constexpr const char* kLidActions[] = {"org.freedesktop.login1.inhibit-handle-lid-switch",
                                              "org.freedesktop.login1.inhibit-block-sleep"};

// Takes a lock on `what` (colon-separated) in block mode. logind holds it for as
// long as the returned descriptor, or a copy of it, is open anywhere.
halvo::Result<halvo::UniqueFd> inhibit(dbus::Bus& system, const char* what, const std::string& why);

struct Inhibitor {
  std::string what, who, why, mode;
  std::uint32_t uid = 0, pid = 0;
};
halvo::Result<std::vector<Inhibitor>> listInhibitors(dbus::Bus& system);

// Asks logind to suspend the machine now, without asking the user anything.
halvo::Result<void> suspend(dbus::Bus& system);

// polkit's answer for all of the actions together: Authorized when it lets
// the process on the other end of this connection do each of them, Challenge
// when it would for some only once the user authenticates, NotAuthorized when
// it does not for some at all.
enum class Authorization { Authorized, Challenge, NotAuthorized };

// Whether polkit may ask the user (its agent's dialog) before it answers. A
// connection that lets it wait for the user must allow that
// (Bus::allowInteraction).
enum class Interaction { None, Allowed };

halvo::Result<Authorization> authorization(dbus::Bus& system, std::span<const char* const> actions,
                                           Interaction interaction);

}  // namespace zuvo::logind
