#pragma once
// Serves a web view's pages through the library's page scheme, so that a page
// of any size can be shown (HTML set as text is limited to 2 MB).

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineUrlRequestJob;

// Holds the one page of its view under an address of its own; each new page
// gets a new address, so that nothing of an earlier page is reused. Requests
// for any other address fail as not found.
class HalvoPageServer : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  // Keeps the page text and gives the address it is served at.
  QUrl put(const QString& text);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  quint64 count_ = 0;
  QUrl url_;
  QByteArray page_;
};
