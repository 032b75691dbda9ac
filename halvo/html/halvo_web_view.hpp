#pragma once
// The web view every page of this library is shown in.

#include <QWebEngineView>

#include "halvo/html/halvo_navigation.hpp"

class HalvoPageServer;
class HalvoWebPage;
class QWebEngineProfile;

// A web view with scripts off and an off-the-record profile of its own (no
// data of any page outlives it), whose pages are served through the library's
// page scheme. Its navigations are decided by its role; a view that hands
// links on gives them to its link handler, or to the system.
class HalvoWebView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit HalvoWebView(HalvoNavigationRole role, QWidget* parent = nullptr);
  ~HalvoWebView() override;

  // Loads the page text through the page scheme, as the page's own load;
  // gives the address it is served at, which no other page has.
  QUrl showPage(const QString& text);
  // The handler that followed links are offered to first.
  void setOnLink(HalvoLinkHandler onLink);

  QWebEnginePage* webPage() const;

 private:
  QWebEngineProfile* profile_;
  HalvoPageServer* server_;
  HalvoWebPage* page_;
};
