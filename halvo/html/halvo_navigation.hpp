#pragma once
// Which navigations a page of this library may make: only its own load.
// Everything else is cancelled, and a followed link is handed to the app or
// to the system.

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

// The scheme this library serves its pages through.
inline constexpr char halvoPageScheme[] = "halvo-page";

// Called for each link the user follows; true means the app handled it.
using HalvoLinkHandler = std::function<bool(const QUrl&)>;

// What started a navigation. Other is anything but a followed link, a form,
// a reload or a history step: a page's own load is of this kind.
enum class HalvoNavigationKind { Link, Form, Reload, History, Other };

HalvoNavigationKind navigationKind(QWebEnginePage::NavigationType type);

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

// Whether the address is one a page's own load uses: about:, data: or this
// library's page scheme.
bool isOwnLoad(const QUrl& url);

// A view's rule: no address is dropped; an own-load address of the Other kind
// is allowed; anything else is offered to onLink (when there is one), and
// when it is not handled, an http, https or mailto address goes to the system.
HalvoNavigation decideNavigation(const QUrl& url, HalvoNavigationKind kind, const HalvoLinkHandler& onLink);
