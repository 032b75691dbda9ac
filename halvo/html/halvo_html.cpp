#include "halvo/html/halvo_html.hpp"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

#include "halvo/html/halvo_navigation.hpp"
#include "halvo/html/halvo_web_view.hpp"

namespace HalvoHTML {

QString withPolicy(const QString& html, const QString& policy, HalvoRemote remote) {
  QString effective = policy;
  if (remote == HalvoRemote::Images) {
    if (effective.contains(QStringLiteral("img-src"))) {
      effective.replace(QStringLiteral("img-src"), QStringLiteral("img-src https: http:"));
    } else {
      effective += QStringLiteral("; img-src https: http: data:");
    }
  }
  effective.replace(u'&', QStringLiteral("&amp;"));
  effective.replace(u'"', QStringLiteral("&quot;"));
  return QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + effective +
         QStringLiteral("\">") + html;
}

HalvoWebView* webView(QWidget* parent) { return new HalvoWebView(HalvoNavigationRole::OwnLoadsOnly, parent); }

void prepareApplication() {
  // Pages are served, not set as HTML text, which Qt WebEngine limits to 2 MB.
  // The scheme is not "secure", so that http images of a page that allows
  // remote images are not blocked as mixed content, and not local, so that its
  // pages reach no file: address.
  QWebEngineUrlScheme scheme(halvoPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace HalvoHTML
