/*
 * Asks the session's desktop services to hold off suspend and idle, trying the portal first, then
 * power management, then the screen saver. Each granted handle or cookie is kept beside the
 * connection it came over, so that the destructor can give back exactly what was taken.
 */
#include "zuvo/worker/linux/desktop_inhibit.hpp"

namespace zuvo::desktop {

namespace {

std::optional<std::uint32_t> cookieCall(dbus::Bus& bus, const dbus::Target& t, const std::string& why) {
  auto reply = bus.call(t, "Inhibit", "ss", "zuvo", why.c_str());
  std::uint32_t cookie = 0;
  if (!reply || !reply->read("u", &cookie)) return std::nullopt;
  return cookie;
}

std::optional<std::string> portalCall(dbus::Bus& bus, DisplayChoice display, const std::string& why) {
  // Suspend alone gives 4; with the display kept on, 4 | 8 = 12.
  std::uint32_t flags = kPortalSuspend | (display == DisplayChoice::KeepOn ? kPortalIdle : 0);
  auto reply = bus.call(kPortal, "Inhibit", "sua{sv}", "", flags, 1, "reason", "s", why.c_str());
  const char* handle = nullptr;
  if (!reply || !reply->read("o", &handle)) return std::nullopt;
  // The handle points into the reply message, which is freed on return, so the path is copied out.
  return std::string(handle);
}

}  // namespace

std::unique_ptr<Inhibits> Inhibits::take(DisplayChoice display, const std::string& why) {
  auto bus = dbus::Bus::open(dbus::BusKind::Session);
  if (!bus) return nullptr;
  std::unique_ptr<Inhibits> held(new Inhibits(std::move(*bus)));
  held->portalRequest_ = portalCall(held->bus_, display, why);
  if (!held->portalRequest_) held->powerCookie_ = cookieCall(held->bus_, kPowerManagement, why);
  // With neither of those, the screen saver's inhibit is the one left that
  // holds off the session's idle actions.
  if (display == DisplayChoice::KeepOn || (!held->portalRequest_ && !held->powerCookie_))
    held->screenCookie_ = cookieCall(held->bus_, kScreenSaver, why);
  if (!held->portalRequest_ && !held->powerCookie_ && !held->screenCookie_) return nullptr;
  return held;
}

Inhibits::~Inhibits() {
  // Failures change nothing: the connection closes next, and each service
  // drops what it granted then.
  if (portalRequest_) {
    // The portal's grant has no cookie: it ends by Close on the request object whose path
    // portalCall() kept. bus_ outlives this body, so the calls still have their connection.
    dbus::Target request{kPortal.service, portalRequest_->c_str(), "org.freedesktop.portal.Request"};
    (void)bus_.call(request, "Close", "");
  }
  if (powerCookie_) (void)bus_.call(kPowerManagement, "UnInhibit", "u", *powerCookie_);
  if (screenCookie_) (void)bus_.call(kScreenSaver, "UnInhibit", "u", *screenCookie_);
}

}  // namespace zuvo::desktop
