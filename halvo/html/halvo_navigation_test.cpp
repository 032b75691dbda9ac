#include "halvo/html/halvo_navigation.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Kind = HalvoNavigationKind;
using Nav = HalvoNavigation;

// What the app's link handler does in a row: there is none, or it takes or
// declines every address.
enum class Handler { None, Takes, Declines };

struct Row {
  const char* url;
  Kind kind;
  Handler handler;
  Nav decision;
  bool offered;  // whether the handler was asked
};

TEST(HalvoNavigationTest, AllowsOnlyTheOwnLoadAndHandsLinksOn) {
  const Row rows[] = {
      {"", Kind::Other, Handler::Takes, Nav::Drop, false},
      {"halvo-page:/1", Kind::Other, Handler::None, Nav::Allow, false},
      {"about:blank", Kind::Other, Handler::Takes, Nav::Allow, false},
      {"data:text/html,hi", Kind::Other, Handler::Takes, Nav::Allow, false},
      {"halvo-page:/1", Kind::Link, Handler::None, Nav::Drop, false},
      {"halvo-page:/1", Kind::Reload, Handler::None, Nav::Drop, false},
      {"about:blank", Kind::History, Handler::None, Nav::Drop, false},
      {"data:text/html,hi", Kind::Form, Handler::Declines, Nav::Drop, true},
      {"https://example.com/a", Kind::Other, Handler::None, Nav::OpenInSystem, false},
      {"https://example.com/a", Kind::Link, Handler::None, Nav::OpenInSystem, false},
      {"HTTP://example.com/a", Kind::Link, Handler::Declines, Nav::OpenInSystem, true},
      {"mailto:someone@example.com", Kind::Link, Handler::None, Nav::OpenInSystem, false},
      {"https://example.com/a", Kind::Link, Handler::Takes, Nav::Handled, true},
      {"https://example.com/a", Kind::Form, Handler::Takes, Nav::Handled, true},
      {"javascript:alert(1)", Kind::Link, Handler::None, Nav::Drop, false},
      {"file:///etc/passwd", Kind::Link, Handler::Declines, Nav::Drop, true},
      {"file:///etc/passwd", Kind::Other, Handler::None, Nav::Drop, false},
      {"ftp://example.com/", Kind::Link, Handler::None, Nav::Drop, false},
      {"myapp://open/3", Kind::Link, Handler::Takes, Nav::Handled, true},
  };
  for (const Row& row : rows) {
    const QUrl url(QString::fromUtf8(row.url));
    std::optional<QUrl> offered;
    HalvoLinkHandler onLink;
    if (row.handler != Handler::None) {
      onLink = [&, takes = row.handler == Handler::Takes](const QUrl& u) {
        offered = u;
        return takes;
      };
    }
    EXPECT_EQ(decideNavigation(url, row.kind, onLink), row.decision) << row.url << " " << int(row.kind);
    EXPECT_EQ(offered.has_value(), row.offered) << row.url << " " << int(row.kind);
    if (offered) EXPECT_EQ(*offered, url) << row.url;
  }
}

TEST(HalvoNavigationTest, OnlyLinksFormsReloadsAndHistoryStepsAreNotOther) {
  const std::pair<QWebEnginePage::NavigationType, Kind> rows[] = {
      {QWebEnginePage::NavigationTypeLinkClicked, Kind::Link},
      {QWebEnginePage::NavigationTypeFormSubmitted, Kind::Form},
      {QWebEnginePage::NavigationTypeReload, Kind::Reload},
      {QWebEnginePage::NavigationTypeBackForward, Kind::History},
      {QWebEnginePage::NavigationTypeTyped, Kind::Other},
      {QWebEnginePage::NavigationTypeRedirect, Kind::Other},
      {QWebEnginePage::NavigationTypeOther, Kind::Other},
  };
  for (const auto& [type, kind] : rows) EXPECT_EQ(navigationKind(type), kind) << int(type);
}

}  // namespace
