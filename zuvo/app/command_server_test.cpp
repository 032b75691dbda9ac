// The commands' server over the app's channel, against the app's model and the
// real keep-awake worker on a simulated Mac: each case in a process of its
// own, as ctest runs them (see status_model_test.cpp).

#include "zuvo/app/command_server.hpp"

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "halvo/client/copy_channel.hpp"
#include "halvo/testing/qt/channel_client.hpp"
#include "halvo/testing/qt/qt_eventually.hpp"
#include "halvo/testing/worker_process.hpp"
#include "zuvo/app/menu_bar_item.hpp"
#include "zuvo/app/status_model.hpp"
#include "zuvo/app/testing/app_mac.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::ChannelClient;
using halvo::testing::qtEventually;
using halvo::testing::TempDir;
using testing::AppMac;

// The app's part: its model over the worker, and the server on a channel of
// its own.
class ServedApp {
 public:
  ServedApp() : path_(QString::fromStdString(dir_.path()) + "/zuvo.sock") {
    auto listening = channel_.listen(path_, QStringLiteral("halvo.reopen.zuvo"));
    EXPECT_TRUE(listening) << listening.error().toStdString();
    EXPECT_TRUE(qtEventually([&] { return model.hasStatus(); })) << model.problem().value_or("").toStdString();
  }
  ~ServedApp() { model.stop(); }

  // A command connected to the app.
  std::unique_ptr<ChannelClient> command() {
    auto c = std::make_unique<ChannelClient>(path_);
    EXPECT_TRUE(c->connected());
    return c;
  }
  // The ids of the holds the worker's status lists.
  QStringList heldByWorker() const {
    QStringList ids;
    for (const Hold& h : model.status().holds) ids << h.id;
    return ids;
  }

 private:
  TempDir dir_;
  QString path_;
  HalvoCopyChannel channel_;

 public:
  AppMac app;
  StatusModel model{HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)}};
  CommandServer server{channel_, model};
};

QJsonObject statusOf(const std::optional<QJsonObject>& reply) {
  return reply ? reply->value("status").toObject() : QJsonObject{};
}

TEST(CommandServerTest, PassesRequestsToTheWorkerAndAnswersWithItsReply) {
  ServedApp app;
  int shown = 0;
  QObject::connect(&app.server, &CommandServer::showRequested, [&] { ++shown; });
  auto command = app.command();
  struct Case {
    const char* request;
    QJsonObject args;
    bool ok;
    QJsonObject status;  // keys the status must have, when ok
    QString error;       // when not ok
  };
  const Case cases[] = {
      {"status", {}, true, {{"on", false}, {"phase", "off"}}, {}},
      {"turnOn", {}, true, {{"on", true}, {"phase", "awake"}}, {}},
      {"setOptions", {{"mode", "open"}, {"display", true}, {"minutes", 120}}, true,
       {{"on", true}, {"display", true}, {"minutes", 120}}, {}},
      {"setOptions", {{"mode", "open"}, {"display", true}, {"minutes", 5000}}, false, {},
       "The timer can be up to 24 hours."},
      {"show", {}, true, {{"on", true}}, {}},
      {"turnOff", {}, true, {{"on", false}}, {}},
      {"release", {{"hold", "h99"}}, true, {{"on", false}}, {}},
      {"frobnicate", {}, false, {}, "zuvo does not know the request frobnicate."},
      {"", {}, false, {}, "zuvo does not know the request ."},
  };
  qint64 id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = command->ask(++id, c.request, c.args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("id").toInteger(), id);
    EXPECT_EQ(reply->value("ok").toBool(), c.ok) << QJsonDocument(*reply).toJson().toStdString();
    for (auto it = c.status.begin(); it != c.status.end(); ++it)
      EXPECT_EQ(statusOf(reply).value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(reply->value("error").toString(), c.error);
    EXPECT_FALSE(reply->contains("hold"));
  }
  EXPECT_EQ(shown, 1);
  // Answers go to the command that asked.
  auto other = app.command();
  const auto reply = other->ask(1, "status");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->value("ok").toBool());
  command->send({{"id", 50}, {"request", "status"}});
  EXPECT_EQ(command->reply(50)->value("id").toInteger(), 50);
}

// A hold the worker will not take is answered with the worker's own words and
// kept nowhere: the worker refuses a kind it does not know (and a worker
// without holds, the request itself).
TEST(CommandServerTest, AHoldTheWorkerRefusesIsAnsweredWithItsSentenceAndNotKept) {
  ServedApp app;
  auto command = app.command();
  const auto reply = command->ask(1, "hold", {{"kind", "sideways"}, {"description", "make"}, {"display", false}});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->value("ok").toBool());
  const QString error = reply->value("error").toString();
  EXPECT_TRUE(!error.isEmpty() && !error.startsWith("zuvo does not know")) << error.toStdString();
  EXPECT_FALSE(reply->contains("hold"));
  EXPECT_TRUE(app.server.holds().empty());
  EXPECT_TRUE(app.heldByWorker().isEmpty());
}

// The hold's whole life: taken over the channel, it shows in the status and
// fills the icon while the switch stays off, and ends with its connection.
TEST(CommandServerTest, AHoldLastsAsLongAsItsConnection) {
  ServedApp app;
  MenuBarItem icon;
  icon.follow(app.model);
  auto command = app.command();
  const auto reply = command->ask(1, "hold", {{"kind", "command"}, {"description", "make -j8"}, {"display", false}});
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->value("ok").toBool()) << reply->value("error").toString().toStdString();
  const QString hold = reply->value("hold").toString();
  EXPECT_FALSE(hold.isEmpty());
  const QJsonArray replied = statusOf(reply).value("holds").toArray();
  ASSERT_EQ(replied.size(), 1);
  EXPECT_EQ(replied[0].toObject().value("id").toString(), hold);

  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker() == QStringList{hold}; }));
  EXPECT_FALSE(app.model.status().on) << "the switch stays off";
  EXPECT_EQ(app.model.status().holds[0].description, "make -j8");
  EXPECT_EQ(icon.symbolName(), MenuBarItem::kOn);
  app.app.mac().holding(1);

  // A second command's hold is its own: releasing it leaves the first.
  auto second = app.command();
  const auto other = second->ask(1, "hold", {{"kind", "process"}, {"description", "process 1234"}});
  ASSERT_TRUE(other && other->value("ok").toBool());
  const QString otherHold = other->value("hold").toString();
  EXPECT_NE(otherHold, hold);
  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker() == QStringList{hold, otherHold}; }));
  EXPECT_TRUE(second->ask(2, "release", {{"hold", hold}})->value("ok").toBool()) << "not its hold: nothing changes";
  const auto released = second->ask(3, "release", {{"hold", otherHold}});
  ASSERT_TRUE(released && released->value("ok").toBool());
  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker() == QStringList{hold}; }));

  command->close();
  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker().isEmpty(); }));
  EXPECT_TRUE(app.server.holds().empty());
  EXPECT_EQ(icon.symbolName(), MenuBarItem::kOff);
  app.app.mac().holding(0);
}

// A worker that ends and runs again gets every hold again, with its id and
// its since.
TEST(CommandServerTest, EveryHoldIsSentAgainAfterTheWorkerRestarts) {
  ServedApp app;
  auto command = app.command();
  const auto reply = command->ask(1, "hold", {{"kind", "command"}, {"description", "make -j8"}, {"display", true}});
  ASSERT_TRUE(reply && reply->value("ok").toBool()) << (reply ? reply->value("error").toString().toStdString() : "");
  const QString hold = reply->value("hold").toString();
  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker() == QStringList{hold}; }));
  const Hold before = app.model.status().holds[0];
  const pid_t worker = static_cast<pid_t>(app.app.mac().holding(1).at(0).watch);
  ASSERT_GT(worker, 0);

  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  ASSERT_TRUE(qtEventually([&] { return !app.model.hasStatus(); }));
  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker() == QStringList{hold}; }));
  EXPECT_EQ(app.model.status().holds[0], before);
  EXPECT_TRUE(qtEventually([&] {
    const auto held = app.app.mac().state().assertions;
    return held.size() == 1 && held[0].watch != worker;
  })) << "held by the new worker";
  EXPECT_TRUE(command->ask(2, "status")->value("ok").toBool()) << "the connection lives on";
}

// The battery guard ends a hold without its release: its command is told,
// with the guard's sentence, and keeps its connection.
TEST(CommandServerTest, AHoldTheGuardEndsIsToldToItsCommand) {
  ServedApp app;
  app.app.mac().power("battery");
  app.app.mac().battery("15");
  auto command = app.command();
  const auto reply = command->ask(1, "hold", {{"kind", "command"}, {"description", "make -j8"}, {"display", false}});
  ASSERT_TRUE(reply && reply->value("ok").toBool()) << (reply ? reply->value("error").toString().toStdString() : "");
  const QString hold = reply->value("hold").toString();
  ASSERT_TRUE(qtEventually([&] { return app.heldByWorker() == QStringList{hold}; }));

  // A floor raised above the charge ends what keeps the machine awake, as the
  // charge falling to it would.
  const auto raised = command->ask(2, "setOptions", {{"mode", "open"}, {"display", false}, {"minutes", 0},
                                                     {"batteryFloor", 20}});
  ASSERT_TRUE(raised && raised->value("ok").toBool());
  const auto ended = command->next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("event"), "holdEnded");
  EXPECT_EQ(ended->value("hold"), hold);
  EXPECT_FALSE(app.model.status().problem.isEmpty());
  EXPECT_EQ(ended->value("reason").toString(), app.model.status().problem);
  EXPECT_TRUE(app.server.holds().empty());
  EXPECT_TRUE(command->ask(3, "status")->value("ok").toBool());
}

// Quitting ends every hold: each command that has one is told why and its
// connection closes; a command without holds is left alone.
TEST(CommandServerTest, QuittingTellsEveryCommandWithAHold) {
  ServedApp app;
  auto holder = app.command();
  auto watcher = app.command();
  const auto reply = holder->ask(1, "hold", {{"kind", "process"}, {"description", "process 1234"}});
  ASSERT_TRUE(reply && reply->value("ok").toBool()) << (reply ? reply->value("error").toString().toStdString() : "");
  const QString hold = reply->value("hold").toString();
  ASSERT_TRUE(watcher->ask(1, "status"));

  app.server.quit();
  EXPECT_EQ(holder->next(), (QJsonObject{{"event", "holdEnded"}, {"hold", hold}, {"reason", "zuvo quit."}}));
  EXPECT_TRUE(holder->closedByPeer());
  EXPECT_TRUE(app.server.holds().empty());
  EXPECT_TRUE(watcher->ask(2, "status")->value("ok").toBool());
}

}  // namespace
}  // namespace zuvo::app
