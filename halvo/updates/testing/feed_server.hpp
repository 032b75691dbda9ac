#pragma once
// A small HTTP server on 127.0.0.1 for the updater's tests: it answers GETs
// from a table of paths, records every request with its headers as it came
// over the socket, and can send a body that never ends. It runs on the test's
// thread, in Qt's event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace halvo::testing {

class FeedServer {
 public:
  struct Response {
    int status = 200;
    QByteArray body;
    // Keep sending bytes until the client goes: a download that never ends.
    bool endless = false;
  };
  struct Request {
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
  };

  FeedServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
    });
  }

  bool listening() const { return server_.isListening(); }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }
  void set(const QByteArray& path, Response r) { routes_[path] = std::move(r); }
  const QList<Request>& requests() const { return requests_; }
  int count(const QByteArray& path) const {
    int n = 0;
    for (const Request& r : requests_) n += r.path == path;
    return n;
  }
  // Bytes sent of endless bodies so far.
  qint64 endlessSent() const { return *endlessSent_; }

 private:
  void serve(QTcpSocket* s) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
      buffer->append(s->readAll());
      qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
      answer(s, parse(buffer->left(end)));
    });
  }

  static Request parse(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    Request r;
    QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    return r;
  }

  void answer(QTcpSocket* s, const Request& request) {
    requests_.append(request);
    Response r = routes_.value(request.path, Response{404, "not here"});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + (r.status == 200 ? " OK" : " Failed") +
                      "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (!r.endless) head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    s->write(head + "\r\n");
    if (!r.endless) {
      s->write(r.body);
      s->disconnectFromHost();
      return;
    }
    // Another chunk each time the last one has gone out, until the client hangs up.
    const QByteArray chunk(64 * 1024, 'x');
    auto sent = endlessSent_;
    QObject::connect(s, &QTcpSocket::bytesWritten, s, [s, chunk, sent] {
      if (s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() > 0) return;
      *sent += chunk.size();
      s->write(chunk);
    });
    s->write(chunk);
  }

  QTcpServer server_;
  QMap<QByteArray, Response> routes_;
  QList<Request> requests_;
  std::shared_ptr<qint64> endlessSent_ = std::make_shared<qint64>(0);
};

}  // namespace halvo::testing
