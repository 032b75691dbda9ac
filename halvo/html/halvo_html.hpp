#pragma once
// What the HTML view and the PDF writer share: the content-security policy
// put in front of every page, the web view both show pages in, and the set-up
// the application needs before it is made.

#include <QString>

class HalvoWebView;
class QWidget;

// Whether a page may also show images from http: and https: addresses.
enum class HalvoRemote { Off, Images };

namespace HalvoHTML {

// The policy pages get unless an app gives its own: nothing loads except
// inline styles and images from data: and cid: addresses.
inline const QString policy = QStringLiteral("default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:");

// The page text loaded for `html`: a content-security-policy meta element
// holding the policy (widened for remote images when asked), then the html.
QString withPolicy(const QString& html, const QString& policy, HalvoRemote remote);

// A web view configured as every page of this library is shown: scripts off,
// an off-the-record profile of its own, pages served through the library's
// own scheme, 800 × 1000. It allows only its pages' own loads; the caller
// owns it.
HalvoWebView* webView(QWidget* parent = nullptr);

// Registers the library's page scheme and shares OpenGL contexts as Qt
// WebEngine requires. Call it in main, before the QApplication is made.
void prepareApplication();

}  // namespace HalvoHTML
