#pragma once
// Which navigations a page of this library may make: only its own load.
// Everything else is cancelled, and a link the user follows or a form the
// user submits is handed to the app or to the system.

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

// The scheme this library serves its pages through.
inline constexpr char halvoPageScheme[] = "halvo-page";

// Called for each link the user follows; true means the app handled it.
using HalvoLinkHandler = std::function<bool(const QUrl&)>;

// What started a navigation. Other is anything but a followed link, a form,
// a reload or a history step: a refresh or a redirect is of this kind.
enum class HalvoNavigationKind { Link, Form, Reload, History, Other };

HalvoNavigationKind navigationKind(QWebEnginePage::NavigationType type);

// Who asked for a navigation: the library loading the page it was given, or
// the page itself (a link, a form, a refresh, a reload).
enum class HalvoNavigationOrigin { OwnLoad, Page };

// What becomes of a navigation. All but Allow cancel it.
enum class HalvoNavigation {
  Allow,         // the page's own load
  Handled,       // the app's link handler took the address
  OpenInSystem,  // an http, https or mailto address for the system's default handler
  Drop,          // nothing further happens
};

// Whose navigations are decided: a view's, which hands links on, or one that
// allows its own loads and cancels everything else, handing nothing on.
enum class HalvoNavigationRole { HandsLinksOn, OwnLoadsOnly };

// A view's rule: the own load is allowed; a link or form of the page with an
// address is offered to onLink (when there is one), and when it is not
// handled, an http, https or mailto address goes to the system. Everything
// else the page starts (refreshes, redirects, reloads, history steps) is
// dropped, so no address reaches the app or the system without the user.
HalvoNavigation decideNavigation(const QUrl& url, HalvoNavigationOrigin origin, HalvoNavigationKind kind,
                                 const HalvoLinkHandler& onLink);
