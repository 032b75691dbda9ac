#pragma once
// The page behind a HalvoWebView: it applies the navigation rule of its role.

#include <QWebEnginePage>

#include "halvo/html/halvo_navigation.hpp"

// Cancels every navigation but the page's own load: the one load of the
// address it was last asked to load, in its main frame, once (a refresh of it
// is the page's doing, not the library's). With the role that hands links on,
// a followed link or a submitted form goes to the link handler or, when
// unhandled, to the system's default handler; new windows (links with a
// target) are treated as followed links.
class HalvoWebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  HalvoWebPage(HalvoNavigationRole role, QWebEngineProfile* profile, QObject* parent);

  void setOnLink(HalvoLinkHandler onLink) { onLink_ = std::move(onLink); }
  // Loads the address as the page's own load.
  void loadOwn(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  // Whether the navigation is the own load, which it then uses up.
  HalvoNavigationOrigin origin(const QUrl& url, bool isMainFrame);
  // Decides and, for an address the system should open, opens it.
  HalvoNavigation decide(const QUrl& url, HalvoNavigationOrigin origin, HalvoNavigationKind kind);

  HalvoNavigationRole role_;
  HalvoLinkHandler onLink_;
  QUrl ownLoad_;  // the address of the own load still to come, or none
};
