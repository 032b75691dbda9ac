/*
 * Checks the navigation rule and the sorting of engine types as two tables, without a page or a
 * web view. In the first, each row builds a link handler that records the address it is given,
 * calls decideNavigation once, and compares both the decision and whether the handler was asked.
 * The second table maps engine types straight to kinds. A new scheme, kind or origin is covered by
 * adding a row.
 */
#include "halvo/html/halvo_navigation.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Kind = HalvoNavigationKind;
using Nav = HalvoNavigation;

// What the app's link handler does in a row: there is none, or it takes or
// declines every address.
enum class Handler { None, Takes, Declines };

using Origin = HalvoNavigationOrigin;

// One call of decideNavigation and what must come of it. The decision alone is not enough: a Drop
// may come before the handler is asked or after it declined, and only offered tells the two apart.
struct Row {
  const char* url;
  Origin origin;
  Kind kind;
  Handler handler;
  Nav decision;
  bool offered;  // whether the handler was asked
};

TEST(HalvoNavigationTest, AllowsOnlyTheOwnLoadAndHandsOnOnlyWhatTheUserFollows) {
  const Row rows[] = {
      {"", Origin::OwnLoad, Kind::Other, Handler::Takes, Nav::Drop, false},
      {"", Origin::Page, Kind::Link, Handler::Takes, Nav::Drop, false},
      {"halvo-page:/1", Origin::OwnLoad, Kind::Other, Handler::None, Nav::Allow, false},
      {"halvo-page:/1", Origin::OwnLoad, Kind::Other, Handler::Takes, Nav::Allow, false},
      // What the page starts by itself goes nowhere, whatever its address.
      {"halvo-page:/1", Origin::Page, Kind::Other, Handler::Takes, Nav::Drop, false},
      {"halvo-page:/2", Origin::Page, Kind::Other, Handler::None, Nav::Drop, false},
      {"about:blank", Origin::Page, Kind::Other, Handler::Takes, Nav::Drop, false},
      {"data:text/html,hi", Origin::Page, Kind::Other, Handler::Takes, Nav::Drop, false},
      {"http://example.com/refresh", Origin::Page, Kind::Other, Handler::Takes, Nav::Drop, false},
      {"https://example.com/refresh", Origin::Page, Kind::Other, Handler::None, Nav::Drop, false},
      {"mailto:someone@example.com", Origin::Page, Kind::Other, Handler::None, Nav::Drop, false},
      {"https://example.com/a", Origin::Page, Kind::Reload, Handler::Takes, Nav::Drop, false},
      {"https://example.com/a", Origin::Page, Kind::History, Handler::None, Nav::Drop, false},
      {"halvo-page:/1", Origin::Page, Kind::Reload, Handler::None, Nav::Drop, false},
      {"file:///etc/passwd", Origin::Page, Kind::Other, Handler::None, Nav::Drop, false},
      // Links and forms the user follows go to the app, then the system.
      {"halvo-page:/1", Origin::Page, Kind::Link, Handler::None, Nav::Drop, false},
      {"data:text/html,hi", Origin::Page, Kind::Form, Handler::Declines, Nav::Drop, true},
      {"https://example.com/a", Origin::Page, Kind::Link, Handler::None, Nav::OpenInSystem, false},
      {"HTTP://example.com/a", Origin::Page, Kind::Link, Handler::Declines, Nav::OpenInSystem, true},
      {"mailto:someone@example.com", Origin::Page, Kind::Link, Handler::None, Nav::OpenInSystem, false},
      {"https://example.com/a", Origin::Page, Kind::Link, Handler::Takes, Nav::Handled, true},
      {"https://example.com/a", Origin::Page, Kind::Form, Handler::Takes, Nav::Handled, true},
      {"https://example.com/a", Origin::Page, Kind::Form, Handler::None, Nav::OpenInSystem, false},
      {"javascript:alert(1)", Origin::Page, Kind::Link, Handler::None, Nav::Drop, false},
      {"file:///etc/passwd", Origin::Page, Kind::Link, Handler::Declines, Nav::Drop, true},
      {"ftp://example.com/", Origin::Page, Kind::Link, Handler::None, Nav::Drop, false},
      {"myapp://open/3", Origin::Page, Kind::Link, Handler::Takes, Nav::Handled, true},
  };
  for (const Row& row : rows) {
    const QUrl url(QString::fromUtf8(row.url));
    // Stays empty unless the handler is called, and starts afresh in each row so that no earlier
    // call is counted.
    std::optional<QUrl> offered;
    // Left empty for Handler::None; an empty std::function tests as false, so decideNavigation
    // goes straight on to the scheme.
    HalvoLinkHandler onLink;
    if (row.handler != Handler::None) {
      // The answer is copied into the handler, while offered is captured by reference so that the
      // call can be seen after decideNavigation returns.
      onLink = [&, takes = row.handler == Handler::Takes](const QUrl& u) {
        offered = u;
        return takes;
      };
    }
    // The enums are printed as their numbers: a link of the page ends in "1 0", as Page is the
    // second origin and Link the first kind.
    const std::string label = std::string(row.url) + " " + std::to_string(int(row.origin)) + " " + std::to_string(int(row.kind));
    EXPECT_EQ(decideNavigation(url, row.origin, row.kind, onLink), row.decision) << label;
    EXPECT_EQ(offered.has_value(), row.offered) << label;
    if (offered) {
      // The handler must get the address unchanged, with its path and query, not a form rebuilt
      // for the scheme check.
      EXPECT_EQ(*offered, url) << label;
    }
  }
}

TEST(HalvoNavigationTest, RefreshesRedirectsAndTypedAddressesAreOther) {
  const std::pair<QWebEnginePage::NavigationType, Kind> rows[] = {
      {QWebEnginePage::NavigationTypeLinkClicked, Kind::Link},
      {QWebEnginePage::NavigationTypeFormSubmitted, Kind::Form},
      {QWebEnginePage::NavigationTypeReload, Kind::Reload},
      {QWebEnginePage::NavigationTypeBackForward, Kind::History},
      {QWebEnginePage::NavigationTypeTyped, Kind::Other},
      {QWebEnginePage::NavigationTypeRedirect, Kind::Other},
      {QWebEnginePage::NavigationTypeOther, Kind::Other},
  };
  // The type is printed as a number, which names the failing row.
  for (const auto& [type, kind] : rows) EXPECT_EQ(navigationKind(type), kind) << int(type);
}

}  // namespace
