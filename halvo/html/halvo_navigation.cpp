/*
 * Sorts the engine's navigation types into the kinds this library tells apart, and settles a
 * navigation by a chain of early returns. The order of the returns is the rule: the app's handler
 * is asked only once empty addresses, own loads and whatever the user did not follow are settled.
 */
#include "halvo/html/halvo_navigation.hpp"

HalvoNavigationKind navigationKind(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
      return HalvoNavigationKind::Link;
    case QWebEnginePage::NavigationTypeFormSubmitted:
      return HalvoNavigationKind::Form;
    case QWebEnginePage::NavigationTypeReload:
      return HalvoNavigationKind::Reload;
    case QWebEnginePage::NavigationTypeBackForward:
      return HalvoNavigationKind::History;
    case QWebEnginePage::NavigationTypeTyped:
    case QWebEnginePage::NavigationTypeRedirect:
    case QWebEnginePage::NavigationTypeOther:
      break;
  }
  return HalvoNavigationKind::Other;
}

namespace {

bool followedByTheUser(HalvoNavigationKind kind) {
  return kind == HalvoNavigationKind::Link || kind == HalvoNavigationKind::Form;
}

}  // namespace

HalvoNavigation decideNavigation(const QUrl& url, HalvoNavigationOrigin origin, HalvoNavigationKind kind,
                                 const HalvoLinkHandler& onLink) {
  if (url.isEmpty()) return HalvoNavigation::Drop;
  if (origin == HalvoNavigationOrigin::OwnLoad) return HalvoNavigation::Allow;
  if (!followedByTheUser(kind)) return HalvoNavigation::Drop;
  if (onLink && onLink(url)) return HalvoNavigation::Handled;
  // Reached only when the handler is absent or declined, so an ftp, file or javascript link ends
  // in Drop here.
  const QString scheme = url.scheme().toLower();
  if (scheme == u"http" || scheme == u"https" || scheme == u"mailto") return HalvoNavigation::OpenInSystem;
  return HalvoNavigation::Drop;
}
