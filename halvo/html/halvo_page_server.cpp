/*
 * Keeps one page at a time under a counted address, the first being halvo-page:/1, and answers
 * only requests for the latest.
 */
#include "halvo/html/halvo_page_server.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "halvo/html/halvo_navigation.hpp"

QUrl HalvoPageServer::put(const QString& text) {
  url_ = QUrl(QStringLiteral("%1:/%2").arg(QLatin1String(halvoPageScheme)).arg(++count_));
  page_ = text.toUtf8();
  return url_;
}

void HalvoPageServer::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestUrl() != url_) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Owned by the job, so the bytes outlive this call.
  auto* body = new QBuffer(job);
  body->setData(page_);
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}
