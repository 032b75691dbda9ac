/*
 * Drives HalvoUpdater through the real updater against a local feed server, then its delegate
 * alone with a recorded focus. Each fixture test serves a feed with one release, 1.1.0, fixes the
 * environment, builds the updater and waits for its session to end before it looks at requests,
 * signals or the installed copy. Server, updater and test share one thread and its event loop, so
 * nothing arrives over the network until a test waits or processes events. The environment must be
 * fixed before the updater is built, since the constructor reads it.
 */
#include "halvo/updates/halvo_updater.hpp"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "halvo/updates/internal/halvo_updater_delegate.hpp"
#include "testing/feed_server.hpp"
#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::FeedEntry;
using halvo::testing::FeedServer;
using halvo::testing::feedJson;
using halvo::testing::qtEventually;
using halvo::testing::RecordedFocus;
using halvo::testing::releaseArchive;
using halvo::testing::UpdateSetup;

// Seconds, so four hours (4 * 3600): no scheduled check falls due while a test runs.
constexpr double kEvery = 14400;

// Sets or unsets environment variables for one test and puts them back after.
class Environment {
 public:
  // A null value unsets the variable. The old state is saved as an optional, which keeps a
  // variable that was unset apart from one that was set but empty.
  Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
      value ? qputenv(name, value) : qunsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) value ? qputenv(name, *value) : qunsetenv(name);
  }

 private:
  // Names are kept as bare pointers, so they must outlive this object; the string literals used
  // here do.
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Not a test copy: neither variable set.
Environment aRealCopy() { return Environment{{"HALVO_TEST", nullptr}, {"HALVO_PROFILE", nullptr}}; }

class HalvoUpdaterTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, so no test runs against a server that is not
  // listening.
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    QByteArray bytes = releaseArchive("new 1.1.0");
    server.set("/app-1.1.0.tar.gz", {200, bytes});
    server.set("/feed.json", {200, feedJson(setup.key, {FeedEntry{"1.1.0", "app-1.1.0.tar.gz", bytes}})});
  }
  std::unique_ptr<HalvoUpdater> make(bool busy, bool automatic) {
    return std::make_unique<HalvoUpdater>(busy, kEvery, setup.config(server.url(QStringLiteral("/feed.json")), automatic));
  }
  // True once no check or download is under way. The wait has to run the event loop, because the
  // server answers on this same thread.
  bool settled(const HalvoUpdater& u) {
    return qtEventually([&] { return !u.updater().sessionInProgress(); });
  }

  FeedServer server;
  UpdateSetup setup;
};

TEST(HalvoUpdaterTestCopy, IsReadFromTheEnvironment) {
  struct Case {
    const char* test;
    const char* profile;
    bool want;
  };
  // An empty value counts as unset, and an empty profile does not cancel the other variable: {"1",
  // ""} is still a test copy.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"1", nullptr, true},  {nullptr, "work", true},
      {nullptr, "", false},      {"", nullptr, false},  {"1", "", true},
  };
  for (const Case& c : cases) {
    Environment env{{"HALVO_TEST", c.test}, {"HALVO_PROFILE", c.profile}};
    EXPECT_EQ(HalvoUpdater::isTestCopy(), c.want)
        << "HALVO_TEST=" << (c.test ? c.test : "(unset)") << " HALVO_PROFILE=" << (c.profile ? c.profile : "(unset)");
  }
}

TEST_F(HalvoUpdaterTest, ATestCopyNeverStartsTheUpdaterNorChecksByItself) {
  using Vars = std::pair<const char*, const char*>;
  // Each variable is tried alone, to show that either is enough.
  for (auto [test, profile] : {Vars{"1", nullptr}, Vars{nullptr, "work"}}) {
    Environment env{{"HALVO_TEST", test}, {"HALVO_PROFILE", profile}};
    auto updates = make(false, /*automatic=*/true);
    EXPECT_FALSE(updates->updater().started());
    // Still the default and not kEvery, because the constructor returns before it sets the
    // interval.
    EXPECT_EQ(updates->updater().updateCheckInterval(), Updater::kDefaultCheckInterval);
    EXPECT_FALSE(updates->updater().sessionInProgress());
    EXPECT_TRUE(updates->automaticallyUpdates());
    EXPECT_FALSE(updates->canCheckForUpdates());
    updates->checkForUpdates();
    // Off first: the value is already true, so turning it on directly would return at the guard
    // and try nothing.
    updates->setAutomaticallyUpdates(false);
    updates->setAutomaticallyUpdates(true);
    EXPECT_FALSE(updates->updater().sessionInProgress());
    EXPECT_FALSE(updates->canCheckForUpdates());
  }
  // The server records a request only when the event loop runs, so pending events are handled
  // before the count is taken.
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(HalvoUpdaterTest, StartsTheUpdaterWithTheIntervalAndOneBackgroundCheck) {
  // Declared before the updater, so the variables are put back only after the updater is
  // destroyed.
  Environment env = aRealCopy();
  auto updates = make(false, /*automatic=*/true);
  int changes = 0;
  // Connected after the constructor, so changes during construction are not counted. What remains
  // is the single step from false to true when the check ends.
  QObject::connect(updates.get(), &HalvoUpdater::canCheckForUpdatesChanged, [&] { ++changes; });
  EXPECT_TRUE(updates->updater().started());
  EXPECT_EQ(updates->updater().updateCheckInterval(), kEvery);
  EXPECT_TRUE(updates->automaticallyUpdates());
  EXPECT_TRUE(updates->updater().sessionInProgress());
  EXPECT_FALSE(updates->canCheckForUpdates());  // the updater's own value: a check is under way
  ASSERT_TRUE(settled(*updates));
  EXPECT_TRUE(updates->canCheckForUpdates());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(server.count("/feed.json"), 1);
}

TEST_F(HalvoUpdaterTest, TurningAutomaticUpdatesOnStartsOneCheck) {
  Environment env = aRealCopy();
  auto updates = make(false, /*automatic=*/false);
  std::vector<bool> published;
  QObject::connect(updates.get(), &HalvoUpdater::automaticallyUpdatesChanged, [&](bool on) {
    EXPECT_EQ(updates->automaticallyUpdates(), on);  // stored before it is published
    published.push_back(on);
  });
  EXPECT_FALSE(updates->updater().sessionInProgress());
  // Read by name through Qt's property system, the way a view reads it.
  EXPECT_EQ(updates->property("automaticallyUpdates"), QVariant(false));

  updates->setAutomaticallyUpdates(true);
  EXPECT_TRUE(updates->updater().sessionInProgress());
  EXPECT_TRUE(updates->updater().automaticallyChecksForUpdates());
  EXPECT_TRUE(updates->updater().automaticallyDownloadsUpdates());
  updates->setProperty("automaticallyUpdates", true);  // as a view sets it: the same value does nothing
  ASSERT_TRUE(settled(*updates));
  EXPECT_EQ(server.count("/feed.json"), 1);
  EXPECT_EQ(published, std::vector<bool>{true});

  // Turning it off changes both switches of the updater and publishes once, but starts nothing:
  // the feed count below stays at 1.
  updates->setAutomaticallyUpdates(false);
  EXPECT_FALSE(updates->updater().sessionInProgress());
  EXPECT_FALSE(updates->updater().automaticallyChecksForUpdates());
  EXPECT_FALSE(updates->updater().automaticallyDownloadsUpdates());
  EXPECT_EQ(published, (std::vector<bool>{true, false}));
  EXPECT_EQ(server.count("/feed.json"), 1);
}

TEST_F(HalvoUpdaterTest, CheckingBringsTheAppForwardFirst) {
  Environment env = aRealCopy();
  auto updates = make(false, false);
  std::vector<bool> checkingWhenBrought;
  // Records at each call whether a check was already running; a single false means one call, made
  // before the check began.
  setup.focus->onBringForward = [&] { checkingWhenBrought.push_back(updates->updater().sessionInProgress()); };
  // With automatic updates off the constructor starts no check, so one can be started right away.
  ASSERT_TRUE(updates->canCheckForUpdates());
  QMetaObject::invokeMethod(updates.get(), "checkForUpdates");  // as a view calls it
  EXPECT_EQ(checkingWhenBrought, std::vector<bool>{false});
  EXPECT_TRUE(updates->updater().sessionInProgress());
  ASSERT_TRUE(settled(*updates));
  EXPECT_EQ(setup.dialogs->offers.size(), 1u);
  EXPECT_EQ(checkingWhenBrought.size(), 1u);  // a user's own check is not brought forward again
}

TEST_F(HalvoUpdaterTest, SignInSetsAndClearsTheAuthorizationHeaderAndNeverLogsTheToken) {
  Environment env = aRealCopy();
  // Static because a message handler is a plain function pointer and its lambda can capture
  // nothing. It is cleared since it would keep its lines if the test ran again in this process.
  static QStringList logged;
  logged.clear();
  QtMessageHandler before = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); });
  auto updates = make(false, false);
  const QString token = QStringLiteral("s3cret-token");

  updates->signIn(token);
  updates->checkForUpdates();
  ASSERT_TRUE(settled(*updates));
  updates->signIn(QString());
  updates->checkForUpdates();
  ASSERT_TRUE(settled(*updates));
  // A background check that fails is logged; the token is not in it.
  updates->signIn(token);
  // Replaces the feed with an error, so the third check fails and has something to log.
  server.set("/feed.json", {500, "no"});
  updates->updater().checkForUpdatesInBackground();
  ASSERT_TRUE(settled(*updates));
  qInstallMessageHandler(before);

  const QList<FeedServer::Request>& seen = server.requests();
  // One request for each check, in order: signed in, signed out, signed in again. The exact count
  // also shows that the archive was not fetched, and it guards the indexing below.
  ASSERT_EQ(seen.size(), 3);
  EXPECT_EQ(seen[0].headers.value("authorization"), "Bearer s3cret-token");
  EXPECT_FALSE(seen[1].headers.contains("authorization"));
  EXPECT_EQ(seen[2].headers.value("authorization"), "Bearer s3cret-token");
  // With an empty log the loop below would pass without having looked at a line.
  EXPECT_FALSE(logged.isEmpty());
  for (const QString& line : logged) EXPECT_FALSE(line.contains(token)) << line.toStdString();
}

// The install rule, through the real updater: a background check downloads
// 1.1.0, and it is installed at once only while the app is neither busy nor in use.
TEST_F(HalvoUpdaterTest, ADownloadedUpdateIsInstalledAtOnceOnlyWhenTheAppIsNeitherBusyNorInUse) {
  Environment env = aRealCopy();
  struct Case {
    bool busy;
    bool inUse;
    bool atOnce;
  };
  // The first and third cases stop at the busy flag, the second at the focus; only {false, false}
  // passes both and queues the install.
  const Case cases[] = {{true, false, false}, {false, true, false}, {true, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    // A new setup for each case, because installing changes the copy and the next case must begin
    // with "old" again.
    UpdateSetup fresh;
    fresh.focus->active = c.inUse;
    auto updates = std::make_unique<HalvoUpdater>(c.busy, kEvery, [&] {
      UpdateConfig config = fresh.config(server.url(QStringLiteral("/feed.json")), /*automatic=*/true);
      // The feed was made with the fixture's key, so the config must carry that public key in
      // place of the one from the fresh setup.
      config.publicKey = setup.key.publicBase64();
      return config;
    }());
    EXPECT_EQ(updates->isBusy(), c.busy);
    ASSERT_TRUE(settled(*updates));
    if (c.atOnce) {
      // The end of the session is not enough here: the install is queued on the event loop and may
      // still be to come.
      EXPECT_TRUE(qtEventually([&] { return fresh.copy.app() == "new 1.1.0"; }));
      EXPECT_TRUE(fresh.focus->readOffTheUiThread == 0);
    } else {
      // Lets an install queued by mistake run now, so that finding "old" proves none was.
      QCoreApplication::processEvents();
      EXPECT_EQ(fresh.copy.app(), "old") << "busy " << c.busy << ", in use " << c.inUse;
      updates->updater().installWaitingUpdate();  // as when the app quits
      EXPECT_EQ(fresh.copy.app(), "new 1.1.0");
    }
  }
}

TEST(HalvoUpdaterDelegate, RunsTheInstallOnTheUiThreadAfterAnswering) {
  auto focus = std::make_shared<RecordedFocus>();
  HalvoUpdaterDelegate delegate(focus);
  std::atomic<int> ran{0};
  std::atomic<bool> ranOnUiThread{false};
  // Stands in for the install: it notes the thread it ran on and counts its runs, which shows both
  // where and how often it was called.
  auto routine = [&] {
    ranOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    ++ran;
  };
  EXPECT_TRUE(delegate.willInstallUpdateOnQuit({}, routine));
  EXPECT_EQ(ran, 0);  // not before the answer
  ASSERT_TRUE(qtEventually([&] { return ran == 1; }));
  EXPECT_TRUE(ranOnUiThread);

  // Called on another thread: it waits for the UI thread to read whether the app is in use.
  for (bool inUse : {true, false}) {
    // Changed only while no caller thread is running, so the focus is not written during a read.
    focus->active = inUse;
    std::atomic<int> answer{-1};
    std::thread caller([&] { answer = delegate.willInstallUpdateOnQuit({}, routine) ? 1 : 0; });
    // The wait must come before the join: the caller is blocked until this thread runs its event
    // loop, so joining first would hang both.
    EXPECT_TRUE(qtEventually([&] { return answer != -1; }));
    caller.join();
    EXPECT_EQ(answer, inUse ? 0 : 1);
  }
  EXPECT_EQ(focus->readOffTheUiThread, 0);
  // One run from the first call and one from the call with inUse false; the call with inUse true
  // queued nothing.
  ASSERT_TRUE(qtEventually([&] { return ran == 2; }));
  EXPECT_TRUE(ranOnUiThread);

  // Busy, set on another thread: it waits for the quit, whatever the focus.
  std::thread([&] { delegate.busy.set(true); }).join();
  EXPECT_FALSE(delegate.willInstallUpdateOnQuit({}, routine));
}

TEST(HalvoUpdaterDelegate, BringsTheAppForwardForAShownScheduledUpdateOnly) {
  auto focus = std::make_shared<RecordedFocus>();
  HalvoUpdaterDelegate delegate(focus);
  EXPECT_TRUE(delegate.supportsGentleScheduledUpdateReminders());
  EXPECT_TRUE(delegate.shouldShowScheduledUpdate({}, Focus::Elsewhere));
  struct Case {
    Showing showing;
    CheckKind kind;
    int brought;
  };
  // All four pairs of showing and kind. Only a scheduled update that is really shown brings the
  // app forward.
  const Case cases[] = {{Showing::Yes, CheckKind::Scheduled, 1},
                        {Showing::No, CheckKind::Scheduled, 0},
                        {Showing::Yes, CheckKind::UserInitiated, 0},
                        {Showing::No, CheckKind::UserInitiated, 0}};
  for (const Case& c : cases) {
    // Reset for each case, so the count is that of one call and not a running total.
    focus->broughtForward = 0;
    delegate.willShowUpdate({}, c.showing, c.kind);
    EXPECT_EQ(focus->broughtForward, c.brought);
  }
}

}  // namespace
