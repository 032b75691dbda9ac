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

bool isOwnLoad(const QUrl& url) {
  const QString scheme = url.scheme();
  return !url.isEmpty() && (scheme == u"about" || scheme == u"data" || scheme == QLatin1String(halvoPageScheme));
}

HalvoNavigation decideNavigation(const QUrl& url, HalvoNavigationKind kind, const HalvoLinkHandler& onLink) {
  if (url.isEmpty()) return HalvoNavigation::Drop;
  if (kind == HalvoNavigationKind::Other && isOwnLoad(url)) return HalvoNavigation::Allow;
  if (onLink && onLink(url)) return HalvoNavigation::Handled;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"http" || scheme == u"https" || scheme == u"mailto") return HalvoNavigation::OpenInSystem;
  return HalvoNavigation::Drop;
}
