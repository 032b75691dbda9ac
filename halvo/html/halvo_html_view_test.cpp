#include "halvo/html/halvo_html_view.hpp"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTest>
#include <QWebEngineFindTextResult>
#include <QWebEngineLoadingInfo>

#include <optional>
#include <vector>

#include "halvo/html/halvo_web_view.hpp"
#include "halvo/testing/qt/qt_eventually.hpp"

namespace {

using halvo::testing::qtEventually;

// Takes the addresses the view hands to the system, in place of the browser
// or mail program the system would open.
class SystemHandler : public QObject {
  Q_OBJECT
 public:
  SystemHandler() {
    for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~SystemHandler() override {
    for (const char* scheme : {"http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  std::vector<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

// What the app's link handler does in a row: there is none, or it takes or
// declines what it is offered.
enum class Handler { None, Takes, Declines };

// Stands in for the app's link handler: keeps what it is offered and takes it
// as the row says, but never an address of `passOn`.
struct AppHandler {
  std::vector<QUrl> offered;

  HalvoLinkHandler onLink(Handler handler, std::vector<QUrl> passOn = {}) {
    if (handler == Handler::None) return {};
    return [this, takes = handler == Handler::Takes, passOn = std::move(passOn)](const QUrl& url) {
      offered.push_back(url);
      return takes && std::ranges::count(passOn, url) == 0;
    };
  }
};

bool loaded(HalvoHtmlView& view) {
  bool done = false;
  bool ok = false;
  auto connection = QObject::connect(view.webView()->webPage(), &QWebEnginePage::loadFinished, [&](bool success) {
    done = true;
    ok = success;
  });
  const bool finished = qtEventually([&] { return done; });
  QObject::disconnect(connection);
  return finished && ok;
}

TEST(HalvoHtmlViewTest, ShowsThePageUnderItsPolicyAndLoadsAChangedPageOnly) {
  HalvoHtmlView view({QStringLiteral("<p>first</p>")});
  view.show();
  ASSERT_TRUE(loaded(view));
  EXPECT_EQ(view.page(), HalvoHTML::withPolicy(QStringLiteral("<p>first</p>"), HalvoHTML::policy, HalvoRemote::Off));
  const QUrl firstUrl = view.webView()->webPage()->url();

  view.setContent({QStringLiteral("<p>first</p>")});
  EXPECT_EQ(view.webView()->webPage()->url(), firstUrl);

  view.setContent({QStringLiteral("<p>first</p>"), HalvoRemote::Images});
  ASSERT_TRUE(loaded(view));
  EXPECT_NE(view.webView()->webPage()->url(), firstUrl);
  EXPECT_TRUE(view.page().contains(QStringLiteral("img-src https: http:")));
}

TEST(HalvoHtmlViewTest, ShowsAPageOverTwoMegabytes) {
  const QString html = QStringLiteral("<div style=\"display:none\">") + QString(2'200'000, u'x') +
                       QStringLiteral("</div><p>THE-END-OF-THE-PAGE</p>");
  HalvoHtmlView view({html});
  view.show();
  ASSERT_GT(view.page().toUtf8().size(), 2 * 1024 * 1024);
  ASSERT_TRUE(loaded(view));
  int matches = -1;
  view.webView()->webPage()->findText(QStringLiteral("THE-END-OF-THE-PAGE"), {},
                                      [&](const QWebEngineFindTextResult& result) { matches = result.numberOfMatches(); });
  ASSERT_TRUE(qtEventually([&] { return matches >= 0; }));
  EXPECT_EQ(matches, 1);
}

// The link under test fills the middle third of the view. Above it is a link
// that shows the view takes clicks (clicks made before it is ready are lost),
// below it a sentinel link; neither is ever taken by the app's handler. The
// sentinel is clicked once what the row expects has arrived; once the system
// has it, anything further the link's click would bring has arrived too.
TEST(HalvoHtmlViewTest, HandsFollowedLinksToTheAppOrTheSystem) {
  struct Row {
    const char* link;
    const char* target;
    Handler handler;
    std::vector<QUrl> offered;  // to the app, the other two links left out
    std::vector<QUrl> opened;   // by the system, the other two links left out
  };
  const QUrl web(QStringLiteral("https://example.com/page"));
  const QUrl mail(QStringLiteral("mailto:someone@example.com"));
  const Row rows[] = {
      {"https://example.com/page", "", Handler::None, {}, {web}},
      {"https://example.com/page", "", Handler::Takes, {web}, {}},
      {"https://example.com/page", "", Handler::Declines, {web}, {web}},
      {"https://example.com/page", "_blank", Handler::None, {}, {web}},
      {"mailto:someone@example.com", "", Handler::None, {}, {mail}},
      {"javascript:void(0)", "", Handler::None, {}, {}},
      {"file:///etc/hostname", "", Handler::None, {}, {}},
  };
  const QUrl ready(QStringLiteral("https://ready.example/"));
  const QUrl sentinel(QStringLiteral("https://sentinel.example/"));
  for (const Row& row : rows) {
    SystemHandler system;
    AppHandler app;
    std::vector<QUrl>& offered = app.offered;
    const HalvoLinkHandler onLink = app.onLink(row.handler, {ready, sentinel});
    const QString box = QStringLiteral("position:fixed;left:0;width:100%;height:33%;display:block");
    const QString html = QStringLiteral("<a href=\"%4\" style=\"%3;top:0\">ready</a>"
                                        "<a href=\"%1\" target=\"%2\" style=\"%3;top:33%\">link</a>"
                                        "<a href=\"%5\" style=\"%3;top:66%\">sentinel</a>")
                             .arg(QString::fromUtf8(row.link), QString::fromUtf8(row.target), box, ready.toString(),
                                  sentinel.toString());
    HalvoHtmlView view({html, HalvoRemote::Off, HalvoHTML::policy, onLink});
    view.show();
    ASSERT_TRUE(loaded(view)) << row.link;
    QWidget* surface = view.webView()->focusProxy();
    ASSERT_TRUE(surface);
    auto at = [&](int third) { return QPoint(view.width() / 2, view.height() * (2 * third + 1) / 6); };
    auto opened = [&](const QUrl& url) { return std::ranges::count(system.opened, url) > 0; };
    ASSERT_TRUE(qtEventually([&] {
      if (!opened(ready)) QTest::mouseClick(surface, Qt::LeftButton, {}, at(0));
      return opened(ready);
    })) << row.link;
    QTest::mouseClick(surface, Qt::LeftButton, {}, at(1));
    // A mailto: link may be decided after a later click on an https link, so
    // what the row expects is waited for before the sentinel is clicked.
    auto holds = [](const std::vector<QUrl>& seen, const std::vector<QUrl>& expected) {
      return std::ranges::all_of(expected, [&](const QUrl& url) { return std::ranges::count(seen, url) > 0; });
    };
    ASSERT_TRUE(qtEventually([&] { return holds(offered, row.offered) && holds(system.opened, row.opened); }))
        << row.link;
    QTest::mouseClick(surface, Qt::LeftButton, {}, at(2));
    ASSERT_TRUE(qtEventually([&] { return opened(sentinel); })) << row.link;
    for (const QUrl& probe : {ready, sentinel}) {
      std::erase(system.opened, probe);
      std::erase(offered, probe);
    }
    EXPECT_EQ(offered, row.offered) << row.link;
    EXPECT_EQ(system.opened, row.opened) << row.link;
  }
}

// A page that refreshes itself to an address hands nothing on and stays; a
// link the user then clicks still goes to the app or the system. A refused
// navigation reports a load of its address that ended without success: once
// one has (the refresh's address, or the page's own, which a refresh is
// turned into), the refresh has been decided.
TEST(HalvoHtmlViewTest, ARefreshReachesNeitherTheAppNorTheSystemButAClickDoes) {
  struct Row {
    const char* refresh;  // the refresh's address; empty: the page itself
    Handler handler;
  };
  const Row rows[] = {
      {"http://127.0.0.1:9/refreshed", Handler::Takes},
      {"http://127.0.0.1:9/refreshed", Handler::None},
      {"https://example.com/refreshed", Handler::Declines},
      {"about:blank", Handler::Takes},
      {"", Handler::Takes},
  };
  const QUrl clicked(QStringLiteral("https://example.com/clicked"));
  for (const Row& row : rows) {
    SystemHandler system;
    AppHandler app;
    const std::vector<QUrl>& offered = app.offered;
    const HalvoLinkHandler onLink = app.onLink(row.handler);
    const QString target = QString::fromUtf8(row.refresh);
    const QString content = target.isEmpty() ? QStringLiteral("0") : QStringLiteral("0;url=") + target;
    const QString html = QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">"
                                        "<a href=\"%2\" style=\"position:fixed;inset:0;display:block\">link</a>")
                             .arg(content, clicked.toString());
    HalvoHtmlView view({html, HalvoRemote::Off, HalvoHTML::policy, onLink});
    QWebEnginePage* page = view.webView()->webPage();
    std::optional<QUrl> own;
    bool refused = false;
    QObject::connect(page, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
      if (!own) own = info.url();
      const bool ended = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus ||
                         info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
      if (ended && (info.url() == *own || info.url() == QUrl(target))) refused = true;
    });
    view.show();
    ASSERT_TRUE(qtEventually([&] { return refused; })) << row.refresh;
    EXPECT_EQ(page->url(), *own) << row.refresh;

    QWidget* surface = view.webView()->focusProxy();
    ASSERT_TRUE(surface);
    auto seen = [&] { return std::ranges::count(offered, clicked) + std::ranges::count(system.opened, clicked) > 0; };
    ASSERT_TRUE(qtEventually([&] {
      if (!seen()) QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(view.width() / 2, view.height() / 2));
      return seen();
    })) << row.refresh;
    const std::vector<QUrl> expectOffered = row.handler == Handler::None ? std::vector<QUrl>{} : std::vector{clicked};
    const std::vector<QUrl> expectOpened = row.handler == Handler::Takes ? std::vector<QUrl>{} : std::vector{clicked};
    // Clicks made before the view takes them are lost, so a click may have
    // been repeated until one arrived: each address counts once.
    auto once = [](std::vector<QUrl> urls) {
      std::sort(urls.begin(), urls.end());
      urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
      return urls;
    };
    EXPECT_EQ(once(offered), expectOffered) << row.refresh;
    EXPECT_EQ(once(system.opened), expectOpened) << row.refresh;
  }
}

}  // namespace

#include "halvo_html_view_test.moc"
