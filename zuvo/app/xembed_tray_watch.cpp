/*
 * Watches one X selection on Qt's own xcb connection and reports when it has an owner. start()
 * resolves the root window and the selection's atom, which the subscription and the owner query
 * after it both need. An owner is noticed either by that query or later by nativeEventFilter(),
 * and both paths end in found().
 */
#include "zuvo/app/xembed_tray_watch.hpp"

#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zuvo::app {

namespace {

// xcb hands replies and errors over in memory the caller frees.
template <class T>
using XcbPtr = std::unique_ptr<T, decltype(&std::free)>;

// A null p may be wrapped too: unique_ptr then frees nothing.
template <class T>
XcbPtr<T> owned(T* p) {
  return XcbPtr<T>(p, &std::free);
}

// A failed X request, named with the X error's code when there is one.
halvo::Error xFailure(std::string_view request, const xcb_generic_error_t* error) {
  return halvo::Error(fmt::format("{} failed{}", request,
                                  error ? fmt::format(" (X error {})", error->error_code) : std::string()));
}

// Null without a QGuiApplication or off X11. The connection stays Qt's, so nothing here closes it.
xcb_connection_t* appConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

// The connection is looked up only here, so the QGuiApplication must exist first.
XEmbedTrayWatch::XEmbedTrayWatch(QObject* parent) : QObject(parent), connection_(appConnection()) {}

XEmbedTrayWatch::~XEmbedTrayWatch() {
  if (filtering_) QCoreApplication::instance()->removeNativeEventFilter(this);
}

halvo::Result<void> XEmbedTrayWatch::start() {
  if (!connection_) return {};
  if (auto done = findSelection(); !done) return done;
  // Listening before looking, so that a tray that comes in between is not missed.
  if (auto done = listenForOwners(); !done) return done;
  auto owner = hasOwner();
  if (!owner) return halvo::fail(owner.error());
  if (*owner) found();
  return {};
}

// The screen is the display's default one, named as xcb_connect names it.
halvo::Result<void> XEmbedTrayWatch::findSelection() {
  char* host = nullptr;
  int display = 0, screen = 0;
  // The null name stands for $DISPLAY: ":0.1" gives screen 1, ":0" gives 0, and a name that cannot
  // be parsed falls back to 0.
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  std::free(host);
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // With a single root and screen 1, one step brings rem to 0; data must not be read then, hence
  // the check below.
  for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return halvo::fail(halvo::Error(fmt::format("the X display has no screen {}", screen)));
  root_ = roots.data->root;

  const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", screen);
  xcb_generic_error_t* error = nullptr;
  // The 0 is only_if_exists: the atom is created if need be, so the selection can be watched
  // before any tray has named it.
  auto atom = owned(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), &error));
  // Wrapped only now, because the reply call fills error in through its address.
  auto freeError = owned(error);
  if (!atom) return halvo::fail(xFailure("xcb_intern_atom " + name, error));
  selection_ = atom->atom;
  return {};
}

halvo::Result<void> XEmbedTrayWatch::listenForOwners() {
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return halvo::fail(halvo::Error("the X server has no XFixes extension"));
  xcb_generic_error_t* error = nullptr;
  // Each client says which XFixes it speaks before its first XFixes request.
  auto version = owned(xcb_xfixes_query_version_reply(
      connection_, xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), &error));
  auto freeVersionError = owned(error);
  if (!version) return halvo::fail(xFailure("xcb_xfixes_query_version", error));

  // The checked request waits for the server's verdict, so a refusal is returned here instead of
  // turning up later in the event queue.
  auto selectError = owned(xcb_request_check(
      connection_, xcb_xfixes_select_selection_input_checked(connection_, root_, selection_,
                                                             XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER)));
  if (selectError) return halvo::fail(xFailure("xcb_xfixes_select_selection_input", selectError.get()));
  // The server assigns each extension its event base at run time: with first_event 87 and a notify
  // offset of 0, the code is 87.
  ownerEvent_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  QCoreApplication::instance()->installNativeEventFilter(this);
  filtering_ = true;
  return {};
}

halvo::Result<bool> XEmbedTrayWatch::hasOwner() const {
  xcb_generic_error_t* error = nullptr;
  auto reply =
      owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), &error));
  auto freeError = owned(error);
  if (!reply) return halvo::fail(xFailure("xcb_get_selection_owner", error));
  return reply->owner != XCB_NONE;
}

bool XEmbedTrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event another client sent.
  if ((event->response_type & 0x7f) != ownerEvent_) return false;
  const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
  // An owner of XCB_NONE means the selection was given up, which is no tray.
  if (notify->selection == selection_ && notify->owner != XCB_NONE) found();
  // Qt's clipboard follows the same events for selections of its own.
  return false;
}

void XEmbedTrayWatch::found() {
  // Removed before the signal, so a notify still queued for an owner start() has already seen
  // cannot report it twice.
  if (filtering_) QCoreApplication::instance()->removeNativeEventFilter(this);
  filtering_ = false;
  emit trayAppeared();
}

}  // namespace zuvo::app
