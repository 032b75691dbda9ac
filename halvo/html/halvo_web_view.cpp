#include "halvo/html/halvo_web_view.hpp"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "halvo/html/halvo_page_server.hpp"
#include "halvo/html/halvo_web_page.hpp"

namespace {

void turnOffScriptsAndAccess(QWebEngineSettings* settings) {
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
}

}  // namespace

HalvoWebView::HalvoWebView(HalvoNavigationRole role, QWidget* parent)
    : QWebEngineView(parent),
      // A profile made without a storage name is off the record: it keeps
      // cookies, cache and storage in memory only, and only for this view.
      profile_(new QWebEngineProfile(this)),
      server_(new HalvoPageServer(profile_)),
      page_(new HalvoWebPage(role, profile_, this)) {
  profile_->installUrlSchemeHandler(QByteArray(halvoPageScheme), server_);
  turnOffScriptsAndAccess(page_->settings());
  setPage(page_);
  resize(800, 1000);
}

// The page goes before its profile, as Qt WebEngine requires.
HalvoWebView::~HalvoWebView() { delete page_; }

void HalvoWebView::showPage(const QString& text) { page_->load(server_->put(text)); }

void HalvoWebView::setOnLink(HalvoLinkHandler onLink) { page_->setOnLink(std::move(onLink)); }

QWebEnginePage* HalvoWebView::webPage() const { return page_; }
