/*
 * Wraps calls on the caller's system bus connection as typed results, handing back a failed call
 * or an unreadable reply as an error. Nothing is kept between calls. Text and descriptors read
 * from a reply belong to that message, so what is returned is copied out before the reply goes.
 */
#include "zuvo/worker/linux/logind.hpp"

#include "halvo/base/system_calls.hpp"

namespace zuvo::logind {

halvo::Result<halvo::UniqueFd> inhibit(dbus::Bus& system, const char* what, const std::string& why) {
  auto reply = system.call(kManager, "Inhibit", "ssss", what, kWho, why.c_str(), "block");
  if (!reply) return halvo::fail(reply.error());
  int fd = -1;
  if (auto r = reply->read("h", &fd); !r) return halvo::fail(r.error());
  // The message owns its descriptor: the lock lives on in a copy of our own.
  return halvo::duplicateFd(fd, 3, "the inhibitor lock");
}

halvo::Result<std::vector<Inhibitor>> listInhibitors(dbus::Bus& system) {
  auto reply = system.call(kManager, "ListInhibitors", "");
  if (!reply) return halvo::fail(reply.error());
  sd_bus_message* m = reply->get();
  if (int r = sd_bus_message_enter_container(m, 'a', "(ssssuu)"); r < 0)
    return halvo::fail(halvo::Error::system("sd_bus_message_enter_container", "a(ssssuu)", -r));
  std::vector<Inhibitor> out;
  for (;;) {
    const char *what, *who, *why, *mode;
    std::uint32_t uid, pid;
    int r = sd_bus_message_read(m, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
    if (r < 0) return halvo::fail(halvo::Error::system("sd_bus_message_read", "(ssssuu)", -r));
    // Zero marks the end of the array, so a logind with no locks gives an empty vector, not an
    // error.
    if (r == 0) break;
    out.push_back(Inhibitor{what, who, why, mode, uid, pid});
  }
  return out;
}

halvo::Result<void> suspend(dbus::Bus& system) {
  auto reply = system.call(kManager, "Suspend", "b", 0);
  if (!reply) return halvo::fail(reply.error());
  return {};
}

// Asks polkit about one action at a time and keeps the worst answer so far. An empty span gives
// Authorized without polkit being asked.
halvo::Result<Authorization> authorization(dbus::Bus& system, std::span<const char* const> actions,
                                           Interaction interaction) {
  auto self = system.uniqueName();
  if (!self) return halvo::fail(self.error());
  // CheckAuthorization's AllowUserInteraction flag.
  const std::uint32_t flags = interaction == Interaction::Allowed ? 1u : 0u;
  Authorization answer = Authorization::Authorized;
  for (const char* action : actions) {
    // Subject: this very connection, so polkit judges the process behind it.
    auto reply = system.call(kPolkit, "CheckAuthorization", "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
                             self->c_str(), action, 0, flags, "");
    if (!reply) return halvo::fail(reply.error());
    // The answer is wrapped in a struct, which must be entered before its two booleans can be
    // read.
    if (int r = sd_bus_message_enter_container(reply->get(), 'r', "bba{ss}"); r < 0)
      return halvo::fail(halvo::Error::system("sd_bus_message_enter_container", "(bba{ss})", -r));
    int authorized = 0, challenge = 0;
    if (auto r = reply->read("bb", &authorized, &challenge); !r) return halvo::fail(r.error());
    // Replies of (1,0), (0,1), (1,0) end as Challenge, since a later yes does not lift it; a (0,0)
    // ends the loop at once, whatever came before.
    if (!authorized && !challenge) return Authorization::NotAuthorized;
    if (!authorized) answer = Authorization::Challenge;
  }
  return answer;
}

}  // namespace zuvo::logind
