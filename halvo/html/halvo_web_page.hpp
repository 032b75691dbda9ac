#pragma once
// The page behind a HalvoWebView: it applies the navigation rule of its role.

#include <QWebEnginePage>

#include "halvo/html/halvo_navigation.hpp"

// Cancels every navigation but the page's own load. With the role that hands
// links on, a cancelled address goes to the link handler or, when unhandled,
// to the system's default handler; new windows (links with a target) are
// treated as followed links.
class HalvoWebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  HalvoWebPage(HalvoNavigationRole role, QWebEngineProfile* profile, QObject* parent);

  void setOnLink(HalvoLinkHandler onLink) { onLink_ = std::move(onLink); }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  // Decides and, for an address the system should open, opens it.
  HalvoNavigation decide(const QUrl& url, HalvoNavigationKind kind);

  HalvoNavigationRole role_;
  HalvoLinkHandler onLink_;
};
