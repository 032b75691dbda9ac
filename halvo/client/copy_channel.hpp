#pragma once
// HalvoCopyChannel is what the running copy of an app offers other programs
// of the same user on its single-copy socket (see HalvoSingleCopy::channel):
// a channel of lines, each one JSON object, in both directions, over
// connections that stay open as long as the other side wants. It accepts
// connections for as long as it lives.
//
// Lines are UTF-8 and end with "\n". A line longer than kLongestLine bytes
// (the "\n" not counted), or that much without an end, closes its connection:
// nobody has that much to say. The reopen line (the single copy's request to
// show itself, which is not JSON) is announced as reopenRequested. Blank
// lines are skipped. Any other line that is not a JSON object is answered
// with the line kNotAnObject and otherwise ignored, so a program that
// sends something else learns why nothing happened, and the connection stays
// open.

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <expected>

class QLocalServer;
class QLocalSocket;
class HalvoCopyChannel;

// One connection to the channel, from its opening until either side closes
// it. It is the channel's, and deletes itself after it has said closed.
class HalvoChannelConnection : public QObject {
  Q_OBJECT
 public:
  // Sends the message as one line of compact JSON; nothing once closed.
  void send(const QJsonObject& message);
  // Closes the connection once what was sent has been written. closed()
  // follows at once.
  void close();
  bool isOpen() const { return open_ == Open::Yes; }

 signals:
  // Each JSON object that arrives, in order.
  void received(const QJsonObject& message);
  // Once, when the other side has gone or the connection was closed here;
  // the lines that arrived before are received first.
  void closed();

 private:
  friend class HalvoCopyChannel;
  enum class Open { Yes, No };
  HalvoChannelConnection(QLocalSocket* socket, HalvoCopyChannel* channel);
  void readLines();
  void take(QByteArrayView line);
  void end();

  QLocalSocket* socket_;  // a child of this
  HalvoCopyChannel* channel_;  // the parent of this
  QByteArray pending_;
  Open open_ = Open::Yes;
};

class HalvoCopyChannel : public QObject {
  Q_OBJECT
 public:
  // The longest line, in bytes without its "\n".
  static constexpr qsizetype kLongestLine = 65536;
  // The answer to a line that is not a JSON object.
  static const QJsonObject& notAnObject();

  explicit HalvoCopyChannel(QObject* parent = nullptr);
  ~HalvoCopyChannel() override;

  // Listens at `path`, after removing a socket file nobody listens on any
  // more, for connections of this user; `reopenLine` is the line that asks
  // this copy to show itself. Why not, otherwise. Listening stops, and the
  // socket file goes, with the channel.
  std::expected<void, QString> listen(const QString& path, const QString& reopenLine);
  bool isListening() const;
  // Stops listening and removes the socket file; the connections open stay
  // until either side closes them.
  void stopListening();

 signals:
  // A new connection; its messages come from the next turn of the event loop,
  // so whoever is told may connect to it first.
  void opened(HalvoChannelConnection* connection);
  void reopenRequested();

 private:
  friend class HalvoChannelConnection;
  void accept();

  QPointer<QLocalServer> server_;
  QString reopenLine_;
};
