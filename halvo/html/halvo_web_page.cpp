/*
 * Sorts a web page's navigation requests into its own load and everything else, and lets the role
 * and the navigation rule decide which go through. loadOwn notes an address, and origin matches
 * the request against it and clears it. A link that wants a window gets a short-lived page, whose
 * first address comes back to decide.
 */
#include "halvo/html/halvo_web_page.hpp"

#include <QDesktopServices>

namespace {

// Stands in for the new window a link with a target asks for: it takes the
// first navigation, hands it to its opener's rule, and goes.
class LinkCatcher : public QWebEnginePage {
 public:
  LinkCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> follow)
      : QWebEnginePage(profile), follow_(std::move(follow)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    // The exchange empties follow_ before the call, so a second navigation reaching this page does
    // nothing.
    if (follow_) std::exchange(follow_, {})(url);
    // Deletion is deferred because this page is still running its own virtual call.
    deleteLater();
    return false;
  }

 private:
  std::function<void(const QUrl&)> follow_;
};

}  // namespace

HalvoWebPage::HalvoWebPage(HalvoNavigationRole role, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), role_(role) {}

void HalvoWebPage::loadOwn(const QUrl& url) {
  // Noted before load(), so the request finds an address to match.
  ownLoad_ = url;
  load(url);
}

bool HalvoWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  const HalvoNavigationOrigin from = origin(url, isMainFrame);
  if (role_ == HalvoNavigationRole::OwnLoadsOnly) return from == HalvoNavigationOrigin::OwnLoad;
  return decide(url, from, navigationKind(type)) == HalvoNavigation::Allow;
}

HalvoNavigationOrigin HalvoWebPage::origin(const QUrl& url, bool isMainFrame) {
  if (!isMainFrame || ownLoad_.isEmpty() || url != ownLoad_) return HalvoNavigationOrigin::Page;
  ownLoad_.clear();
  return HalvoNavigationOrigin::OwnLoad;
}

HalvoNavigation HalvoWebPage::decide(const QUrl& url, HalvoNavigationOrigin origin, HalvoNavigationKind kind) {
  const HalvoNavigation decision = decideNavigation(url, origin, kind, onLink_);
  if (decision == HalvoNavigation::OpenInSystem) QDesktopServices::openUrl(url);
  return decision;
}

QWebEnginePage* HalvoWebPage::createWindow(WebWindowType) {
  if (role_ == HalvoNavigationRole::OwnLoadsOnly) return nullptr;
  auto follow = [this](const QUrl& url) { decide(url, HalvoNavigationOrigin::Page, HalvoNavigationKind::Link); };
  auto* catcher = new LinkCatcher(profile(), follow);
  // As a child, the catcher goes with this page at the latest; follow holds a pointer to it.
  catcher->setParent(this);
  return catcher;
}
