/*
 * Exchanges JSON objects, one per line, over a local socket, polling while Qt's events run.
 * Complete lines move from the socket into lines_ in arrival order; next() takes the front one,
 * while reply() removes the first match wherever it stands.
 */
#include "halvo/testing/qt/channel_client.hpp"

#include <QJsonDocument>

#include <algorithm>

#include "halvo/testing/qt/qt_eventually.hpp"

namespace halvo::testing {

ChannelClient::ChannelClient(const QString& path) { socket_.connectToServer(path); }

bool ChannelClient::connected() {
  return qtEventually([&] { return socket_.state() == QLocalSocket::ConnectedState; });
}

void ChannelClient::write(const QByteArray& bytes) {
  socket_.write(bytes);
  socket_.flush();
}

void ChannelClient::send(const QJsonObject& message) {
  // Compact output holds no raw line feed, so the one added here ends the message.
  write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

bool ChannelClient::take() {
  while (socket_.canReadLine()) lines_.push_back(QJsonDocument::fromJson(socket_.readLine()).object());
  // Lines kept from earlier calls count too, so true needn't mean a new arrival.
  return !lines_.empty();
}

std::optional<QJsonObject> ChannelClient::next() {
  if (!qtEventually([&] { return take(); })) return std::nullopt;
  QJsonObject line = lines_.front();
  lines_.pop_front();
  return line;
}

std::optional<QJsonObject> ChannelClient::reply(qint64 id) {
  // A line without an integer id reads as -1, so reply(-1) would match it.
  const auto isReply = [id](const QJsonObject& line) { return line.value(QStringLiteral("id")).toInteger(-1) == id; };
  std::deque<QJsonObject>::iterator found;
  if (!qtEventually([&] {
        take();
        // Searched afresh on each poll, since appending to a deque invalidates its iterators.
        found = std::ranges::find_if(lines_, isReply);
        return found != lines_.end();
      }))
    return std::nullopt;
  QJsonObject line = *found;
  lines_.erase(found);
  return line;
}

std::optional<QJsonObject> ChannelClient::ask(qint64 id, const QString& request, const QJsonObject& args) {
  QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("request"), request}};
  if (!args.isEmpty()) message.insert(QStringLiteral("args"), args);
  send(message);
  return reply(id);
}

bool ChannelClient::closedByPeer() {
  return qtEventually([&] {
    // Lines arriving during the wait are kept for next() or reply().
    take();
    return socket_.state() == QLocalSocket::UnconnectedState;
  });
}

void ChannelClient::close() { socket_.disconnectFromServer(); }

}  // namespace halvo::testing
