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
    if (follow_) std::exchange(follow_, {})(url);
    deleteLater();
    return false;
  }

 private:
  std::function<void(const QUrl&)> follow_;
};

}  // namespace

HalvoWebPage::HalvoWebPage(HalvoNavigationRole role, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), role_(role) {}

bool HalvoWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
  if (role_ == HalvoNavigationRole::OwnLoadsOnly) return isOwnLoad(url);
  return decide(url, navigationKind(type)) == HalvoNavigation::Allow;
}

HalvoNavigation HalvoWebPage::decide(const QUrl& url, HalvoNavigationKind kind) {
  const HalvoNavigation decision = decideNavigation(url, kind, onLink_);
  if (decision == HalvoNavigation::OpenInSystem) QDesktopServices::openUrl(url);
  return decision;
}

QWebEnginePage* HalvoWebPage::createWindow(WebWindowType) {
  if (role_ == HalvoNavigationRole::OwnLoadsOnly) return nullptr;
  auto follow = [this](const QUrl& url) { decide(url, HalvoNavigationKind::Link); };
  auto* catcher = new LinkCatcher(profile(), follow);
  catcher->setParent(this);
  return catcher;
}
