#pragma once
// The other end of an app's channel (HalvoCopyChannel) in tests: a real
// local socket that writes lines and reads the app's lines as JSON objects,
// waiting with Qt's events flowing, so a channel in this process answers.

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

#include <deque>
#include <optional>

namespace halvo::testing {

class ChannelClient {
 public:
  // Connects to the socket at `path`; connected() says whether it did.
  explicit ChannelClient(const QString& path);

  bool connected();
  // Writes the bytes as they are.
  void write(const QByteArray& bytes);
  void send(const QJsonObject& message);
  // The next line the other end sent, read as JSON; an empty object for a
  // line that is not one. None when none came within kPatience.
  std::optional<QJsonObject> next();
  // The line whose "id" is `id`; the other lines stay for next().
  std::optional<QJsonObject> reply(qint64 id);
  // Sends a request with `id` and waits for its reply.
  std::optional<QJsonObject> ask(qint64 id, const QString& request, const QJsonObject& args = {});
  // Whether the other end closed the connection within kPatience.
  bool closedByPeer();
  // Closes this end.
  void close();

 private:
  bool take();

  QLocalSocket socket_;
  std::deque<QJsonObject> lines_;
};

}  // namespace halvo::testing
