/*
 * Turns the bytes of local-socket connections into JSON messages and back. Accepting wraps each
 * socket in a connection object, which buffers what arrives, cuts it at line ends and sorts each
 * line into a message, a reopen request or an error answer. Closing here and the other side's end
 * share one open flag, which keeps the closed signal to a single emission. Signals go out in the
 * middle of reading, so a receiver may close the connection before the buffer is used up.
 */
#include "halvo/client/copy_channel.hpp"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>

#include "halvo/client/json_value.hpp"

const QJsonObject& HalvoCopyChannel::notAnObject() {
  static const QJsonObject answer{
      {QStringLiteral("ok"), false},
      {QStringLiteral("error"), QStringLiteral("halvo: each line on this channel is one JSON object.")}};
  return answer;
}

HalvoCopyChannel::HalvoCopyChannel(QObject* parent) : QObject(parent) {}

HalvoCopyChannel::~HalvoCopyChannel() = default;

std::expected<void, QString> HalvoCopyChannel::listen(const QString& path, const QString& reopenLine) {
  if (server_) return std::unexpected(QStringLiteral("this channel already listens at %1").arg(server_->fullServerName()));
  reopenLine_ = reopenLine;
  QLocalServer::removeServer(path);
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    QString why = server->errorString();
    delete server;
    return std::unexpected(why);
  }
  // Set only once listening has worked, so a failed attempt leaves server_ null and listen can be
  // tried again.
  server_ = server;
  connect(server, &QLocalServer::newConnection, this, &HalvoCopyChannel::accept);
  return {};
}

bool HalvoCopyChannel::isListening() const { return server_ && server_->isListening(); }

// The QPointer turns null with the delete, so isListening answers false and listen may be called
// again.
void HalvoCopyChannel::stopListening() {
  // Closing the server removes its socket file.
  delete server_;
}

void HalvoCopyChannel::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto* connection = new HalvoChannelConnection(socket, this);
    emit opened(connection);
    // Lines already waiting are read once whoever was told has connected.
    QMetaObject::invokeMethod(connection, &HalvoChannelConnection::readLines, Qt::QueuedConnection);
  }
}

HalvoChannelConnection::HalvoChannelConnection(QLocalSocket* socket, HalvoCopyChannel* channel)
    : QObject(channel), socket_(socket), channel_(channel) {
  // The server owns the sockets it hands out; taking this one over keeps it alive when
  // stopListening deletes the server.
  socket_->setParent(this);
  connect(socket_, &QLocalSocket::readyRead, this, &HalvoChannelConnection::readLines);
  connect(socket_, &QLocalSocket::disconnected, this, [this] {
    // What came before the end is read first.
    readLines();
    end();
  });
}

void HalvoChannelConnection::send(const QJsonObject& message) {
  if (!isOpen()) return;
  socket_->write(compactJson(message) + '\n');
  socket_->flush();
}

void HalvoChannelConnection::close() {
  if (!isOpen()) return;
  // Marked before disconnecting, which can emit disconnected at once: readLines and end then
  // return early, and closed() is not emitted twice.
  open_ = Open::No;
  socket_->flush();
  socket_->disconnectFromServer();
  emit closed();
  deleteLater();
}

void HalvoChannelConnection::end() {
  if (!isOpen()) return;
  open_ = Open::No;
  emit closed();
  deleteLater();
}

void HalvoChannelConnection::readLines() {
  if (!isOpen()) return;
  if (socket_->bytesAvailable() > 0) pending_ += socket_->readAll();
  for (;;) {
    const qsizetype end = pending_.indexOf('\n');
    if (end < 0) break;
    // `end` counts the bytes before the line end: 65536 pass, 65537 close, and a carriage return
    // counts too.
    if (end > HalvoCopyChannel::kLongestLine) {
      close();
      return;
    }
    // Out of the buffer before anyone hears of it: an answer that finds the
    // other side gone ends the connection, and reads here again, at once.
    const QByteArray line = pending_.left(end);
    pending_.remove(0, end + 1);
    take(line);
    // Whoever received the line may have closed the connection.
    if (!isOpen()) return;
  }
  if (pending_.size() > HalvoCopyChannel::kLongestLine) close();
}

void HalvoChannelConnection::take(QByteArrayView line) {
  if (line.trimmed().isEmpty()) return;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
  if (error.error == QJsonParseError::NoError && document.isObject()) {
    emit received(document.object());
    return;
  }
  // Trimming lets a line that ends in "\r\n" match. An empty reopen line would never match, since
  // blank lines return above.
  if (QString::fromUtf8(line).trimmed() == channel_->reopenLine_) {
    emit channel_->reopenRequested();
    return;
  }
  send(HalvoCopyChannel::notAnObject());
}
