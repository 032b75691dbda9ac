#include "halvo/html/halvo_web_view.hpp"

#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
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

// A refresh the page asks for (a meta element with http-equiv "refresh") is
// replaced by a refresh of the page's own address at once, which the
// navigation rule refuses: a refresh to about:blank is never put to that
// rule, and would take the page away while it is shown or printed. The engine
// keeps one refresh per document and a new one with no longer delay takes the
// place of the one before; the observer runs, in a script world of this
// library's own, before the load ends and a refresh can start.
const QString kOwnRefreshOnly = QStringLiteral(
    "(() => { const own = () => { const meta = document.createElement('meta');"
    " meta.httpEquiv = 'refresh'; meta.content = '0;url=' + location.href;"
    " document.documentElement.appendChild(meta); meta.remove(); };"
    " const isRefresh = (node) => node.nodeType === 1 && node.localName === 'meta' &&"
    " (node.getAttribute('http-equiv') || '').trim().toLowerCase() === 'refresh';"
    " new MutationObserver((records, observer) => {"
    " const added = records.some((r) => [...r.addedNodes].some((n) => isRefresh(n) ||"
    " (n.nodeType === 1 && [...n.querySelectorAll('meta')].some(isRefresh))));"
    " if (added) { observer.disconnect(); own(); observer.observe(document, {childList: true, subtree: true}); } })"
    ".observe(document, {childList: true, subtree: true}); })()");

void refuseRefreshes(QWebEnginePage* page) {
  QWebEngineScript script;
  script.setName(QStringLiteral("halvo-own-refresh-only"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(kOwnRefreshOnly);
  page->scripts().insert(script);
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
  refuseRefreshes(page_);
  setPage(page_);
  resize(800, 1000);
}

// The page goes before its profile, as Qt WebEngine requires.
HalvoWebView::~HalvoWebView() { delete page_; }

QUrl HalvoWebView::showPage(const QString& text) {
  const QUrl url = server_->put(text);
  page_->loadOwn(url);
  return url;
}

void HalvoWebView::setOnLink(HalvoLinkHandler onLink) { page_->setOnLink(std::move(onLink)); }

QWebEnginePage* HalvoWebView::webPage() const { return page_; }
