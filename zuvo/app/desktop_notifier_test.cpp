// The desktop's notifications, told to a notification service on a session
// bus of the test's own (dbusmock's notification_daemon), which keeps every
// Notify call it answers. The app's model, panel presenter and notifier run
// here, over the real worker on a simulated Mac.
//
// Like every case that starts a worker through libhalvo, the first case needs
// a process of its own, as ctest runs it.

#include "zuvo/app/desktop_notifier.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <vector>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "zuvo/app/testing/app_mac.hpp"
#include "zuvo/app/panel_model_worker.hpp"
#include "zuvo/app/panel_notifications.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/status_model.hpp"
#include "halvo/testing/private_bus.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::qtEventually;
using halvo::testing::PrivateBus;

// A session bus of the test's own, and on it, once started, the notification
// service, which keeps the calls it answers.
class NotificationBus {
 public:
  NotificationBus() : bus_(PrivateBus::Kind::Session) {}
  ~NotificationBus() { QDBusConnection::disconnectFromBus(kName); }

  // This process's connection to the bus.
  QDBusConnection connection() const {
    return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), kName);
  }

  void startService() {
    service_ = bus_.startMock({"-t", "notification_daemon"}, halvo::testing::childEnv(dir_.path() + "/home"));
    ASSERT_TRUE(qtEventually([&] {
      return connection().interface()->isServiceRegistered(QString::fromLatin1(DesktopNotifier::kService)).value();
    })) << "the notification service never came on the bus";
  }

  struct Call {
    QString app;
    uint replaces = 0;
    QString summary, body;
  };
  // The Notify calls the service answered, in order.
  std::vector<Call> calls() const {
    QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromLatin1(DesktopNotifier::kService),
                                                      QString::fromLatin1(DesktopNotifier::kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("GetMethodCalls"));
    ask << QStringLiteral("Notify");
    const QDBusMessage reply = connection().call(ask);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    std::vector<Call> found;
    if (reply.type() != QDBusMessage::ReplyMessage) return found;
    // a(tav): when, and the call's arguments.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      qulonglong when = 0;
      QVariantList args;
      list.beginStructure();
      list >> when >> args;
      list.endStructure();
      EXPECT_EQ(args.size(), 8);
      if (args.size() != 8) continue;
      found.push_back({args[0].toString(), args[1].toUInt(), args[3].toString(), args[4].toString()});
    }
    list.endArray();
    return found;
  }

 private:
  static inline const QString kName = QStringLiteral("zuvo-notification-test");

  halvo::testing::TempDir dir_;
  PrivateBus bus_;
  std::optional<halvo::Child> service_;
};

// Standard output, where the app logs, kept in a file the test reads as it goes.
class LoggedLines {
 public:
  LoggedLines() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    file_ = dir_.path() + "/out";
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::dup2(fd, STDOUT_FILENO), 0);
    ::close(fd);
  }
  // Gives back standard output with everything written meanwhile, the test's
  // own failures among it.
  ~LoggedLines() {
    const std::string written = all();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::fputs(written.c_str(), stdout);
    std::fflush(stdout);
  }
  std::string all() const {
    std::fflush(stdout);
    return zuvo::testing::readText(file_);
  }
  std::size_t count(const std::string& text) const {
    std::fflush(stdout);
    const std::string all = zuvo::testing::readText(file_);
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  halvo::testing::TempDir dir_;
  std::string file_;
  int saved_;
};

// Kills the closed-lid helper, as a crash would: the worker turns keep-awake
// off and says why.
void killTheHelper(const zuvo::testing::SimMac& mac) {
  std::vector<pid_t> helpers;
  ASSERT_TRUE(zuvo::testing::eventually([&] {
    helpers = zuvo::testing::helpersOf(mac);
    return helpers.size() == 1;
  })) << helpers.size() << " helpers";
  ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
}

TEST(DesktopNotifierTest, KeepAwakeEndedByTheWorkerIsToldOnceAndTheUsersTurnOffNever) {
  NotificationBus bus;
  bus.startService();
  testing::AppMac app;
  StatusModel model(HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)});
  ModelPanelWorker worker(model);
  PanelPresenter presenter(worker);
  DesktopNotifier notifier(bus.connection());
  PanelNotifications notifications(worker, presenter, [] { return PanelShown::Closed; }, notifier);
  const auto phase = [&](Status::Phase p) {
    return qtEventually([&] { return model.hasStatus() && model.status().phase == p; });
  };

  // Closed-lid mode, turned on as the panel does it: the explanation first.
  ASSERT_TRUE(phase(Status::Phase::Off)) << model.problem().value_or("").toStdString();
  presenter.chooseMode(Status::Mode::Closed);
  ASSERT_TRUE(qtEventually([&] { return model.status().mode == Status::Mode::Closed; }));
  presenter.setSwitch(true);
  presenter.continuePending();
  ASSERT_TRUE(phase(Status::Phase::Open)) << model.status().problem.toStdString();

  killTheHelper(app.mac());
  ASSERT_TRUE(qtEventually([&] { return !model.status().on && !model.status().problem.isEmpty(); }));
  EXPECT_TRUE(presenter.problem().startsWith("It stopped")) << presenter.problem().toStdString();
  ASSERT_TRUE(qtEventually([&] { return !bus.calls().empty(); }));
  const auto first = bus.calls();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].app, "zuvo");
  EXPECT_EQ(first[0].replaces, 0u);
  EXPECT_EQ(first[0].summary, NotificationPolicy::kTurnedOff);
  EXPECT_EQ(first[0].body, presenter.problem());

  // On again, and off from the panel: nothing is told.
  presenter.setSwitch(true);
  ASSERT_TRUE(phase(Status::Phase::Open));
  presenter.setSwitch(false);
  ASSERT_TRUE(phase(Status::Phase::Off));

  // Ended by the worker once more: the second call is this one, so the
  // user's turning off before it was told nothing; and it replaces the first.
  presenter.setSwitch(true);
  ASSERT_TRUE(phase(Status::Phase::Open));
  killTheHelper(app.mac());
  ASSERT_TRUE(qtEventually([&] { return bus.calls().size() >= 2; }));
  const auto both = bus.calls();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].summary, NotificationPolicy::kTurnedOff);
  EXPECT_EQ(both[1].body, presenter.problem());
  EXPECT_EQ(both[1].replaces, 1u) << "the service numbers its notifications from 1";
  model.stop();
}

TEST(DesktopNotifierTest, WithoutTheServiceNothingIsShownTheLogSaysSoOnceAndALateServiceIsUsed) {
  const Notice early{"zuvo turned off", "early"}, second{"zuvo turned off", "second"},
      late{"zuvo has a problem", "A <late> one & more."};
  NotificationBus bus;
  LoggedLines log;
  DesktopNotifier notifier(bus.connection());
  notifier.show(early);
  // Waits for the answer to the first, then goes out.
  notifier.show(second);
  ASSERT_TRUE(qtEventually([&] { return log.count("zuvo: no desktop notifications: ") == 1; }));
  // Messages of one connection are handled in order: once this is answered,
  // the bus has refused the second notice too.
  (void)bus.connection().interface()->isServiceRegistered(QString::fromLatin1(DesktopNotifier::kService));

  bus.startService();
  notifier.show(late);
  ASSERT_TRUE(qtEventually([&] { return !bus.calls().empty(); }));
  const auto calls = bus.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, late.summary);
  EXPECT_EQ(calls[0].body, "A &lt;late&gt; one &amp; more.") << "the body is markup to most services";
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(log.count("zuvo: no desktop notifications: "), 1u);
}

TEST(DesktopNotifierTest, WithoutABusNothingIsShownAndTheLogSaysSo) {
  LoggedLines log;
  const QString name = QStringLiteral("zuvo-no-bus");
  DesktopNotifier notifier(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/zuvo-bus"), name));
  notifier.show({"zuvo turned off", "one"});
  notifier.show({"zuvo turned off", "two"});
  EXPECT_TRUE(qtEventually([&] { return log.count("zuvo: no desktop notifications: ") == 1; })) << log.all();
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace
}  // namespace zuvo::app
