// The app's channel over real local sockets: what each kind of line does,
// answers going back, and connections closing from either side.

#include "halvo/client/copy_channel.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "halvo/testing/qt/channel_client.hpp"
#include "halvo/testing/qt/qt_eventually.hpp"
#include "halvo/testing/worker_process.hpp"

namespace {

using halvo::testing::ChannelClient;
using halvo::testing::qtEventually;
using halvo::testing::TempDir;

// Not JSON, so take gets past its object check and compares the line with the reopen line.
const QString kReopen = QStringLiteral("halvo.reopen./opt/app/bin/app");

// A channel that answers every object it receives with {"echo": object}, and
// counts what it saw.
class EchoingChannel {
 public:
  EchoingChannel() : path_(QString::fromStdString(dir_.path()) + "/channel.sock") {
    auto listening = channel_.listen(path_, kReopen);
    EXPECT_TRUE(listening) << listening.error().toStdString();
    QObject::connect(&channel_, &HalvoCopyChannel::reopenRequested, &channel_, [this] { ++reopened; });
    // Connecting to received in here misses nothing, because accept queues the first read for a
    // later turn of the event loop.
    QObject::connect(&channel_, &HalvoCopyChannel::opened, &channel_, [this](HalvoChannelConnection* c) {
      ++opened;
      // Each new connection overwrites this, so a test that needs an earlier one copies it first.
      // It turns null once the connection has deleted itself.
      last = c;
      QObject::connect(c, &HalvoChannelConnection::received, c, [this, c](const QJsonObject& m) {
        ++received;
        // Sent from inside readLines, so the echoes leave in the order in which the lines came.
        c->send({{QStringLiteral("echo"), m}});
      });
      QObject::connect(c, &HalvoChannelConnection::closed, c, [this] { ++closed; });
    });
  }
  const QString& path() const { return path_; }

  int opened = 0;
  int closed = 0;
  int reopened = 0;
  int received = 0;
  QPointer<HalvoChannelConnection> last;

 private:
  // The order of these members matters: path_ is built from dir_, and channel_ comes last so that
  // it is destroyed first, before the directory that holds its socket.
  TempDir dir_;
  QString path_;
  HalvoCopyChannel channel_;
};

QJsonObject echo(const QJsonObject& m) { return {{QStringLiteral("echo"), m}}; }

// An object of exactly `size` bytes as compact JSON.
QByteArray objectOfSize(qsizetype size) {
  // The head is 15 bytes and the tail 2, so a size of 65536 takes 65519 filler bytes. A size below
  // 17 would make the filler count negative.
  const QByteArray head = R"({"id":7,"pad":")", tail = R"("})";
  return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Whether the connection outlives the lines of a case. Bad content alone leaves it open; going
// over the length limit closes it.
enum class Ends { Open, ClosedByChannel };

// Each case gets a fresh channel and client, so the counters start at zero. All writes go out
// first, then the answers are read in order. What the channel did is judged by a marker's echo
// where the connection stays open, and by its closing where it does not.
TEST(CopyChannelTest, EachKindOfLineDoesWhatItSays) {
  struct Case {
    const char* name;
    std::vector<QByteArray> writes;
    std::vector<QJsonObject> answers;  // in order, before the closing marker's echo
    int reopened = 0;
    Ends ends = Ends::Open;
  };
  const QJsonObject status{{"id", 1}, {"request", "status"}};
  const QJsonObject hold{{"id", 2}, {"request", "hold"}, {"args", QJsonObject{{"kind", "command"}}}};
  const QByteArray longest = objectOfSize(HalvoCopyChannel::kLongestLine);
  // Guards the boundary cases: if the helper were one byte off, the longest line and the one a
  // byte longer would no longer sit on either side of the limit.
  ASSERT_EQ(longest.size(), HalvoCopyChannel::kLongestLine);
  const Case cases[] = {
      {"one object", {R"({"id":1,"request":"status"})" "\n"}, {echo(status)}},
      {"two objects in one write",
       {R"({"id":1,"request":"status"})" "\n" R"({"id":2,"request":"hold","args":{"kind":"command"}})" "\n"},
       {echo(status), echo(hold)}},
      {"an object in three writes", {R"({"id":1,)", R"("request":"sta)", "tus\"}\n"}, {echo(status)}},
      {"the reopen line", {(kReopen + "\n").toUtf8()}, {}, 1},
      {"the reopen line with a carriage return", {(kReopen + "\r\n").toUtf8()}, {}, 1},
      {"blank lines", {"\n  \n"}, {}},
      {"an array", {"[1,2]\n"}, {HalvoCopyChannel::notAnObject()}},
      {"a string", {"\"status\"\n"}, {HalvoCopyChannel::notAnObject()}},
      {"not JSON", {"status please\n"}, {HalvoCopyChannel::notAnObject()}},
      {"an object cut short", {"{\"id\":1\n"}, {HalvoCopyChannel::notAnObject()}},
      {"bytes that are not UTF-8", {"{\"id\":\"\xff\"}\n"}, {HalvoCopyChannel::notAnObject()}},
      {"a bad line and then a good one",
       {"[1]\n" R"({"id":1,"request":"status"})" "\n"},
       {HalvoCopyChannel::notAnObject(), echo(status)}},
      {"the longest line", {longest + "\n"}, {echo(QJsonDocument::fromJson(longest).object())}},
      {"a line one byte longer", {objectOfSize(HalvoCopyChannel::kLongestLine + 1) + "\n"}, {}, 0,
       Ends::ClosedByChannel},
      {"more than the longest line without an end",
       {QByteArray(HalvoCopyChannel::kLongestLine / 2, ' '), QByteArray(HalvoCopyChannel::kLongestLine / 2 + 1, ' ')},
       {}, 0, Ends::ClosedByChannel},
      {"a good line before a long one", {R"({"id":1,"request":"status"})" "\n" + QByteArray(70000, 'x') + "\n"},
       {echo(status)}, 0, Ends::ClosedByChannel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoingChannel channel;
    ChannelClient client(channel.path());
    ASSERT_TRUE(client.connected());
    for (const QByteArray& w : c.writes) client.write(w);
    const QJsonObject marker{{"marker", true}};
    // Lines are handled in order, so the marker's echo arriving next proves that the lines before
    // it gave no further answer, without waiting for a timeout. A connection about to be closed
    // could not echo it.
    if (c.ends == Ends::Open) client.send(marker);
    for (const QJsonObject& answer : c.answers) EXPECT_EQ(client.next(), answer);
    if (c.ends == Ends::Open) {
      EXPECT_EQ(client.next(), echo(marker)) << "and nothing else before it";
      EXPECT_EQ(channel.closed, 0);
    } else {
      EXPECT_TRUE(client.closedByPeer());
      // Both sides have to notice the end: the client sees its peer go, and the channel's
      // connection says closed exactly once.
      EXPECT_TRUE(qtEventually([&] { return channel.closed == 1; }));
    }
    // Needs no waiting: the marker's echo or the closing comes after the lines that could have
    // raised this count.
    EXPECT_EQ(channel.reopened, c.reopened);
  }
}

// Connections come and go for as long as the channel lives, each closed on
// its own; lines sent just before the other side closes still arrive.
TEST(CopyChannelTest, ConnectionsComeAndGoAndEachSaysWhenItCloses) {
  EchoingChannel channel;
  auto first = std::make_unique<ChannelClient>(channel.path());
  ASSERT_TRUE(first->connected());
  ASSERT_TRUE(qtEventually([&] { return channel.opened == 1; }));
  // Taken before the second client connects, because `last` then moves on to the new connection.
  QPointer<HalvoChannelConnection> firstEnd = channel.last;
  ChannelClient second(channel.path());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(qtEventually([&] { return channel.opened == 2; }));

  // The app's own messages, and answers, go to their connection only.
  firstEnd->send({{"event", "holdEnded"}});
  EXPECT_EQ(first->next(), (QJsonObject{{"event", "holdEnded"}}));
  second.send({{"id", 5}});
  EXPECT_EQ(second.next(), echo({{"id", 5}}));

  // The second client's object has been counted already, so the check below compares against this
  // number and not against zero.
  const int before = channel.received;
  first->send({{"id", 1}});
  first->close();
  first.reset();
  EXPECT_TRUE(qtEventually([&] { return channel.closed == 1; }));
  // Can be checked right after closed was counted, because the disconnect handler reads the
  // remaining lines before it ends the connection.
  EXPECT_EQ(channel.received, before + 1) << "the line sent before the end";
  // Deletion is deferred with deleteLater, so it comes in a later turn of the event loop than
  // closed.
  EXPECT_TRUE(qtEventually([&] { return firstEnd.isNull(); })) << "a closed connection goes";

  // The channel closes a connection itself: the other side sees its end,
  // after what was sent before.
  QPointer<HalvoChannelConnection> secondEnd = channel.last;
  secondEnd->send({{"event", "holdEnded"}});
  secondEnd->close();
  // The pointer is still good here: close only schedules the deletion, and no event loop has run
  // since.
  EXPECT_FALSE(secondEnd->isOpen());
  EXPECT_EQ(channel.closed, 2) << "closed is said at once";
  EXPECT_EQ(second.next(), (QJsonObject{{"event", "holdEnded"}}));
  EXPECT_TRUE(second.closedByPeer());

  // Closing two connections, one from each side, must leave the server accepting new ones.
  ChannelClient third(channel.path());
  ASSERT_TRUE(third.connected());
  third.send({{"id", 9}});
  EXPECT_EQ(third.next(), echo({{"id", 9}}));
}

// Follows one socket file from listening to the end of its channel, then tries a path whose
// directory does not exist.
TEST(CopyChannelTest, OneChannelListensOnceAndTakesItsSocketFileWithIt) {
  TempDir dir;
  const QString path = QString::fromStdString(dir.path()) + "/channel.sock";
  {
    HalvoCopyChannel channel;
    ASSERT_TRUE(channel.listen(path, kReopen));
    EXPECT_TRUE(channel.isListening());
    // Refused before listen gets to removeServer, so the socket file of the running server
    // survives, as the next check shows.
    EXPECT_FALSE(channel.listen(path, kReopen));
    EXPECT_TRUE(QFile::exists(path));
  }
  // Nobody called stopListening: the server is a child of the channel and goes with it, taking the
  // file along.
  EXPECT_FALSE(QFile::exists(path));
  HalvoCopyChannel nowhere;
  EXPECT_FALSE(nowhere.listen(QString::fromStdString(dir.path()) + "/missing/channel.sock", kReopen));
  // The failed server was deleted and never stored, so the channel does not count as listening.
  EXPECT_FALSE(nowhere.isListening());
}

}  // namespace
