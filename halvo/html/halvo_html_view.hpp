#pragma once
// A view that shows an HTML string under a content-security policy, with
// scripts off and no data kept, handing every link to the app or the system.

#include <QString>
#include <QWidget>

#include "halvo/html/halvo_html.hpp"
#include "halvo/html/halvo_navigation.hpp"

// What a HalvoHtmlView shows.
struct HalvoHtmlContent {
  QString html;                          // the document body
  HalvoRemote remote = HalvoRemote::Off; // whether http and https images may load too
  QString policy = HalvoHTML::policy;    // the content-security policy applied
  HalvoLinkHandler onLink;               // offered each followed link first; may be empty
};

// Shows its content in a web view made once. A new content's link handler
// applies at once; its page is loaded only when its text differs from the
// page shown, so an unchanged page is not reloaded.
class HalvoHtmlView : public QWidget {
  Q_OBJECT
 public:
  explicit HalvoHtmlView(HalvoHtmlContent content, QWidget* parent = nullptr);

  void setContent(HalvoHtmlContent content);
  // The full text of the page last loaded.
  const QString& page() const { return page_; }
  HalvoWebView* webView() const { return view_; }

 private:
  HalvoWebView* view_;
  QString page_;
};
