/*
 * Runs the updater against a local feed server and a throwaway installed copy, with dialogs and
 * delegates that record what they are told and give preset answers. A test puts signed entries and
 * archives on the server, builds a controller, drives one check at a time through the Qt event
 * loop until its session ends, and then looks at the dialogs, the server's request counts and the
 * files on disk. The server, the setup and the recorded delegates live for the whole test, while
 * the controller is replaced whenever a case needs a new run. What the dialogs and delegates
 * recorded therefore carries over between the passes of a loop unless the test clears it.
 */
#include "halvo/updates/updater.hpp"

#include <gtest/gtest.h>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "halvo/updates/update_controller.hpp"
#include "halvo/updates/update_download.hpp"
#include "testing/feed_server.hpp"
#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::FeedEntry;
using halvo::testing::FeedServer;
using halvo::testing::feedJson;
using halvo::testing::qtEventually;
using halvo::testing::releaseArchive;
using halvo::testing::SigningKey;
using halvo::testing::UpdateSetup;
using Answer = UpdateDialogs::Answer;

// Delegates that record what they are asked and answer as told.
struct RecordedDelegates : UpdaterDelegate, UpdateInterfaceDelegate {
  // The answer to willInstallUpdateOnQuit. False leaves the update to wait for the quit, and the
  // routine that came with the question is still kept in installNow.
  bool takeInstall = false;
  // While this is true, shouldShowScheduledUpdate decides about scheduled updates, so
  // showScheduled counts and scheduledAsked fills.
  bool gentle = true;
  bool showScheduled = true;
  std::vector<QVersionNumber> installOnQuit;
  std::function<void()> installNow;
  std::vector<std::pair<Focus, QVersionNumber>> scheduledAsked;
  std::vector<std::pair<Showing, CheckKind>> willShow;

  bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> now) override {
    installOnQuit.push_back(item.version);
    installNow = std::move(now);
    return takeInstall;
  }
  bool supportsGentleScheduledUpdateReminders() const override { return gentle; }
  bool shouldShowScheduledUpdate(const UpdateItem& item, Focus focus) override {
    scheduledAsked.emplace_back(focus, item.version);
    return showScheduled;
  }
  void willShowUpdate(const UpdateItem&, Showing showing, CheckKind kind) override {
    willShow.emplace_back(showing, kind);
  }
};

// A feed on a local server offering releases of the app, and an updater of
// the installed copy 1.0.0 that reads it.
class UpdaterTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a server to
  // talk to.
  void SetUp() override { ASSERT_TRUE(server.listening()); }

  // Serves a feed of the given versions, each a release whose bin/app reads "new <version>".
  void offer(const std::vector<QString>& versions) {
    // The archives go onto the server before the feed that lists them, and a later call replaces
    // the feed, so a test can publish a newer version halfway through.
    std::vector<FeedEntry> entries;
    for (const QString& v : versions) entries.push_back(release(v));
    server.set("/feed.json", {200, feedJson(setup.key, entries)});
  }
  FeedEntry release(const QString& v) {
    QByteArray bytes = releaseArchive("new " + v.toLatin1());
    QByteArray path = "/app-" + v.toLatin1() + ".tar.gz";
    server.set(path, {200, bytes});
    // The url is relative to the feed: for 1.1.0 the server's path is "/app-1.1.0.tar.gz" and the
    // entry says "app-1.1.0.tar.gz". Tests that ask the server about it put the slash back.
    return FeedEntry{v, QString::fromLatin1(path.mid(1)), bytes};
  }
  // Each call destroys the controller of the call before, so an Updater reference taken from that
  // one must not be used afterwards. The same object serves as the updater's delegate and the user
  // interface's.
  UpdateController& controller(bool automatic = false, UpdaterStart start = UpdaterStart::AtOnce) {
    made = std::make_unique<UpdateController>(start, setup.config(server.url(QStringLiteral("/feed.json")), automatic),
                                              &delegates, &delegates);
    return *made;
  }
  // Runs one check to its end.
  void check(Updater& updater, CheckKind kind) {
    kind == CheckKind::UserInitiated ? updater.checkForUpdates() : updater.checkForUpdatesInBackground();
    // The session must be open as soon as the call returns. Without this, a check that never
    // started would pass the wait below at once and look finished.
    ASSERT_TRUE(updater.sessionInProgress());
    // The updater works on this thread, so the wait has to let Qt's events through. A failed
    // assertion here ends only this helper; the test that called it goes on.
    ASSERT_TRUE(qtEventually([&] { return !updater.sessionInProgress(); }));
  }
  // The installed copy is still 1.0.0, with nothing beside it and no download left over.
  void expectUntouched() {
    EXPECT_EQ(setup.copy.app(), "old");
    // A staged update would show up as a third entry beside these two.
    EXPECT_EQ(setup.copy.entries(), (QStringList{QStringLiteral("current"), QStringLiteral("release-1.0.0")}));
    EXPECT_EQ(setup.cacheEntries(), QStringList());
  }

  FeedServer server;
  UpdateSetup setup;
  RecordedDelegates delegates;
  // Declared last and so destroyed first: the controller holds pointers to the delegates and must
  // go while they still exist.
  std::unique_ptr<UpdateController> made;
};

TEST_F(UpdaterTest, AUserCheckTellsOfANewerVersionOnly) {
  struct Case {
    std::vector<QString> feed;
    // Empty when the feed holds nothing later than 1.0.0; the user is then told that the app is up
    // to date.
    std::optional<QVersionNumber> offered;
  };
  // The last feed lists 1.2.0 between 1.1.0 and 1.0.0, so the offer must be the latest version and
  // not the first or last entry.
  const Case cases[] = {
      {{}, std::nullopt},
      {{QStringLiteral("0.9.0")}, std::nullopt},
      {{QStringLiteral("1.0.0"), QStringLiteral("0.9.0")}, std::nullopt},
      {{QStringLiteral("0.1.0")}, std::nullopt},
      {{QStringLiteral("1.0.0.0"), QStringLiteral("1")}, std::nullopt},  // the same version, spelt longer or shorter
      {{QStringLiteral("1.1.0"), QStringLiteral("1.2.0"), QStringLiteral("1.0.0")}, QVersionNumber(1, 2, 0)},
  };
  for (const Case& c : cases) {
    offer(c.feed);
    *setup.dialogs = {};
    delegates.willShow.clear();
    // A new updater for each feed, so nothing one case leaves in memory affects the next.
    Updater& updater = controller().updater();
    check(updater, CheckKind::UserInitiated);
    if (c.offered) {
      ASSERT_EQ(setup.dialogs->offers.size(), 1u);
      EXPECT_EQ(setup.dialogs->offers[0].item.version, *c.offered);
      EXPECT_EQ(setup.dialogs->offers[0].current, QVersionNumber(1, 0, 0));
      // An empty sentence means that nothing keeps this copy from installing the update itself.
      EXPECT_EQ(setup.dialogs->offers[0].blocked, QString());
      EXPECT_EQ(delegates.willShow, (std::vector{std::pair{Showing::Yes, CheckKind::UserInitiated}}));
      EXPECT_TRUE(setup.dialogs->upToDate.empty());
    } else {
      EXPECT_EQ(setup.dialogs->upToDate, std::vector{QVersionNumber(1, 0, 0)});
      // The up-to-date message is the only thing shown, with no offer or failure beside it.
      EXPECT_EQ(setup.dialogs->shown(), 1u);
    }
    expectUntouched();  // the answer was Later
  }
}

// Once installed, the user restarts into the update or keeps the running
// version until the next start; a restart starts the program through
// `current`, which now leads to the update.
TEST_F(UpdaterTest, InstallingAVerifiedUpdateSwapsTheCopyAndRestartsIntoItWhenTheUserSaysSo) {
  offer({QStringLiteral("1.1.0")});
  setup.dialogs->answer = Answer::Install;
  const QString program = setup.copy.root() + QStringLiteral("/current/bin/app");
  // The second pass begins with 1.1.0 already in place on disk. It is offered again because the
  // new updater still counts 1.0.0 as the running version.
  for (auto [after, restarts] : {std::pair{AfterInstall::Later, QStringList()},
                                 std::pair{AfterInstall::RestartNow, QStringList{program}}}) {
    SCOPED_TRACE(after == AfterInstall::Later ? "later" : "restart now");
    // Only this list is cleared: resetting the dialogs as a whole would also lose the Install
    // answer set above.
    setup.dialogs->installed.clear();
    setup.dialogs->afterInstall = after;
    Updater& updater = controller().updater();
    QStringList restarted;
    QObject::connect(&updater, &Updater::restartRequested, [&](const QString& p) { restarted.push_back(p); });
    check(updater, CheckKind::UserInitiated);
    // The message is built only when the assertion fails, so failures[0] is not read from an empty
    // list.
    ASSERT_TRUE(setup.dialogs->failures.empty()) << setup.dialogs->failures[0].second.toStdString();
    EXPECT_EQ(setup.dialogs->installed, std::vector{QVersionNumber(1, 1, 0)});
    EXPECT_EQ(setup.copy.app(), "new 1.1.0");
    EXPECT_EQ(setup.cacheEntries(), QStringList());
    EXPECT_EQ(restarted, restarts);
  }
  // One download for each pass: the second run fetched the archive afresh.
  EXPECT_EQ(server.count("/app-1.1.0.tar.gz"), 2);
}

TEST_F(UpdaterTest, ADownloadThatDoesNotMatchTheFeedIsNeverInstalled) {
  struct Case {
    const char* name;
    // Changes what the feed says of the archive, while the server goes on serving the true bytes.
    std::function<void(FeedEntry&)> lie;
    QString want;
  };
  const Case cases[] = {
      {"another digest", [](FeedEntry& e) { e.sha256 = QByteArray(32, '\1'); },
       QStringLiteral("The download's SHA-256 digest does not match the list of updates.")},
      {"larger than listed", [](FeedEntry& e) { e.size = e.bytes.size() - 1; },
       QStringLiteral("The download is larger than the list of updates says (%1 bytes, not %2).")},
      {"smaller than listed", [](FeedEntry& e) { e.size = e.bytes.size() + 1; },
       QStringLiteral("The download is %1 bytes, not the %2 the list of updates gives.")},
  };
  setup.dialogs->answer = Answer::Install;
  for (const Case& c : cases) {
    FeedEntry entry = release(QStringLiteral("1.1.0"));
    c.lie(entry);
    server.set("/feed.json", {200, feedJson(setup.key, {entry})});
    *setup.dialogs = {};
    // The reset above put the answer back to Later, and without Install no download would start.
    setup.dialogs->answer = Answer::Install;
    check(controller().updater(), CheckKind::UserInitiated);
    ASSERT_EQ(setup.dialogs->failures.size(), 1u) << c.name;
    // The step is Install and not Check: the entry itself was accepted, and the mismatch came out
    // with the download.
    EXPECT_EQ(setup.dialogs->failures[0].first, UpdateStep::Install) << c.name;
    // The first number is the true size and the second the listed one. An archive of 500 bytes
    // listed as 499 gives "(500 bytes, not 499)". The digest sentence has no places to fill and is
    // used as it is.
    QString want = c.want.contains(QLatin1String("%1")) ? c.want.arg(entry.bytes.size()).arg(*entry.size) : c.want;
    EXPECT_EQ(setup.dialogs->failures[0].second, want) << c.name;
    EXPECT_TRUE(setup.dialogs->installed.empty()) << c.name;
    expectUntouched();
  }
}

// What the app's key signs is the version with the archive's digest: an entry
// signed any other way is refused before anything is downloaded.
TEST_F(UpdaterTest, AnEntryNotSignedAsItsVersionIsRefusedBeforeItsDownload) {
  const SigningKey stranger;
  struct Case {
    const char* name;
    std::function<FeedEntry()> entry;
    QString want;
  };
  const Case cases[] = {
      {"the whole archive signed",
       [&] {
         FeedEntry e = release(QStringLiteral("1.1.0"));
         // A signature by the right key, but over the archive's bytes instead of the version with
         // its digest.
         e.signature = setup.key.sign(e.bytes);
         return e;
       },
       QStringLiteral("Version 1.1.0 in the list of updates is not signed with the app's key.")},
      {"an old release offered as 9.9.9",
       [&] {
         FeedEntry e = release(QStringLiteral("0.9.0"));
         // Signed correctly as 0.9.0 and only then renamed, so the key and the digest are right
         // and the version alone is not what was signed.
         e.signature = setup.key.signUpdate(e.version, e.listedSha256());
         e.version = QStringLiteral("9.9.9");
         return e;
       },
       QStringLiteral("Version 9.9.9 in the list of updates is not signed with the app's key.")},
      {"signed by another key",
       [&] {
         FeedEntry e = release(QStringLiteral("1.1.0"));
         // The right version and digest, signed with a key other than the one the updater is
         // configured with.
         e.signature = stranger.signUpdate(e.version, e.listedSha256());
         return e;
       },
       QStringLiteral("Version 1.1.0 in the list of updates is not signed with the app's key.")},
  };
  for (const Case& c : cases) {
    for (CheckKind kind : {CheckKind::UserInitiated, CheckKind::Scheduled}) {
      const FeedEntry entry = c.entry();
      server.set("/feed.json", {200, feedJson(setup.key, {entry})});
      *setup.dialogs = {};
      setup.dialogs->answer = Answer::Install;
      // With automatic downloads on, a scheduled check would fetch an accepted update without
      // asking. The count of zero below therefore shows that the entry was refused, not that a
      // question went unanswered.
      check(controller(/*automatic=*/true).updater(), kind);
      if (kind == CheckKind::UserInitiated) {
        ASSERT_EQ(setup.dialogs->failures.size(), 1u) << c.name;
        EXPECT_EQ(setup.dialogs->failures[0].first, UpdateStep::Check) << c.name;
        EXPECT_EQ(setup.dialogs->failures[0].second, c.want) << c.name;
      }
      EXPECT_TRUE(setup.dialogs->offers.empty()) << c.name;
      // The archive is on the server, so a request for it would have succeeded and been counted.
      // The count covers the whole test, earlier passes included.
      EXPECT_EQ(server.count("/" + entry.url.toLatin1()), 0) << c.name;
      expectUntouched();
    }
  }
}

// A size beyond the ceiling is refused before a byte is fetched.
TEST_F(UpdaterTest, ADownloadListedAsLargerThanAnUpdateMayBeIsNeverFetched) {
  // One size is a single byte past the ceiling, 268435457, and the other is far beyond it, 2 to
  // the power of 53.
  for (qint64 size : {UpdateDownload::kLargestDownload + 1, qint64(1) << 53}) {
    FeedEntry entry = release(QStringLiteral("1.1.0"));
    entry.size = size;
    server.set("/feed.json", {200, feedJson(setup.key, {entry})});
    *setup.dialogs = {};
    setup.dialogs->answer = Answer::Install;
    check(controller().updater(), CheckKind::UserInitiated);
    ASSERT_EQ(setup.dialogs->failures.size(), 1u) << size;
    EXPECT_EQ(setup.dialogs->failures[0].second,
              QStringLiteral("The download would be %1 bytes, more than the 268435456 bytes an update may be.").arg(size));
    EXPECT_EQ(server.count("/app-1.1.0.tar.gz"), 0) << size;
    expectUntouched();
  }
}

// A run that was killed mid-download left its file; the next start removes it.
TEST_F(UpdaterTest, UnfinishedDownloadsOfAnEarlierRunAreRemovedAtTheStart) {
  const QDir cache(setup.home.filePath(QStringLiteral("cache")));
  // Creates the cache folder itself, since no updater has run yet that could have made it.
  ASSERT_TRUE(cache.mkpath(QStringLiteral(".")));
  // Two names have the form of an unfinished download; the third does not and shows that the
  // clean-up spares other files.
  for (const char* name : {"update-1.1.0.download", "update-2.0.0.download", "kept"}) {
    QFile f(cache.filePath(QLatin1String(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
  }
  Updater& updater = controller(false, UpdaterStart::NotYet).updater();
  // Building the updater removes nothing; the clean-up belongs to start().
  EXPECT_EQ(setup.cacheEntries().size(), 3);
  updater.start();
  EXPECT_EQ(setup.cacheEntries(), QStringList{QStringLiteral("kept")});
}

TEST_F(UpdaterTest, ADownloadThatGoesOnPastItsSizeIsCutOff) {
  FeedEntry entry = release(QStringLiteral("1.1.0"));
  // Replaces the archive that release() put at this path with a body that has no end, while the
  // entry keeps the true size and digest.
  server.set(entry.url.toLatin1().prepend('/'), {200, {}, /*endless=*/true});
  server.set("/feed.json", {200, feedJson(setup.key, {entry})});
  setup.dialogs->answer = Answer::Install;
  // This returns only if the updater breaks off the transfer itself, as the body would otherwise
  // keep the session open until the wait gives up.
  check(controller().updater(), CheckKind::UserInitiated);
  ASSERT_EQ(setup.dialogs->failures.size(), 1u);
  // The sentence can say only "more than", because the transfer is cut before a full size is
  // known.
  EXPECT_EQ(setup.dialogs->failures[0].second,
            QStringLiteral("The download is larger than the list of updates says (more than %1 bytes).")
                .arg(entry.bytes.size()));
  expectUntouched();
}

TEST_F(UpdaterTest, AFeedThatCannotBeReadIsReportedInASentence) {
  struct Case {
    FeedServer::Response feed;
    QString want;
  };
  // The three feeds fail at different depths: text that is not JSON, an entry without a required
  // field, and an object without the list. Entries are numbered from 1 in the sentence.
  const Case cases[] = {
      {{200, "<html>not a feed</html>"},
       QStringLiteral("The list of updates is not JSON (illegal value at offset 1).")},
      {{200, R"({"versions": [{"version": "1.1.0", "url": "a.tar.gz"}]})"},
       QStringLiteral("Entry 1 of the list of updates lacks \"size\".")},
      {{200, "{}"}, QStringLiteral("The list of updates has no \"versions\" list.")},
  };
  for (const Case& c : cases) {
    server.set("/feed.json", c.feed);
    *setup.dialogs = {};
    check(controller().updater(), CheckKind::UserInitiated);
    ASSERT_EQ(setup.dialogs->failures.size(), 1u);
    EXPECT_EQ(setup.dialogs->failures[0].first, UpdateStep::Check);
    EXPECT_EQ(setup.dialogs->failures[0].second, c.want);
  }
  server.set("/feed.json", {500, "broken"});
  *setup.dialogs = {};
  check(controller().updater(), CheckKind::UserInitiated);
  ASSERT_EQ(setup.dialogs->failures.size(), 1u);
  // Only the opening of the sentence is compared; the reason that follows it is left open.
  EXPECT_TRUE(setup.dialogs->failures[0].second.startsWith(QStringLiteral("The list of updates could not be fetched: ")))
      << setup.dialogs->failures[0].second.toStdString();
  expectUntouched();
}

TEST_F(UpdaterTest, HeadersGoWithTheFeedAndTheDownload) {
  offer({QStringLiteral("1.1.0")});
  setup.dialogs->answer = Answer::Install;
  Updater& updater = controller().updater();
  updater.setHttpHeaders({{"X-Test", "yes"}});
  check(updater, CheckKind::UserInitiated);
  // Exactly two requests, the feed's and the archive's, so the loop below covers both kinds.
  ASSERT_EQ(server.requests().size(), 2);
  // Looked up in lower case though it was set as "X-Test": the case of an HTTP header's name
  // carries no meaning.
  for (const FeedServer::Request& r : server.requests()) EXPECT_EQ(r.headers.value("x-test"), "yes") << r.path.data();
}

TEST_F(UpdaterTest, NoCheckStartsBeforeStartNorWithoutAFeedOrKey) {
  Updater& waiting = controller(false, UpdaterStart::NotYet).updater();
  // Counts the signal over the whole life of this updater: start() makes it 1, the check's
  // beginning 2 and its end 3.
  int changes = 0;
  QObject::connect(&waiting, &Updater::canCheckForUpdatesChanged, [&] { ++changes; });
  EXPECT_FALSE(waiting.canCheckForUpdates());
  // Both kinds of check are ignored before start(), and neither is kept to run later: the session
  // is still closed after these calls.
  waiting.checkForUpdates();
  waiting.checkForUpdatesInBackground();
  EXPECT_FALSE(waiting.sessionInProgress());
  waiting.start();
  EXPECT_TRUE(waiting.canCheckForUpdates());
  EXPECT_EQ(changes, 1);
  offer({});
  waiting.checkForUpdates();
  EXPECT_FALSE(waiting.canCheckForUpdates());  // while the check is under way
  ASSERT_TRUE(qtEventually([&] { return waiting.canCheckForUpdates(); }));
  EXPECT_EQ(changes, 3);

  // Each pair leaves one thing out: first a valid key without a feed, then a working feed with a
  // key that cannot be read.
  for (auto [feed, key] : {std::pair{QUrl(), setup.key.publicBase64()},
                           std::pair{server.url(QStringLiteral("/feed.json")), QByteArray("not a key")}}) {
    UpdateConfig config = setup.config(feed);
    config.publicKey = key;
    UpdateController none(UpdaterStart::AtOnce, config, &delegates, &delegates);
    EXPECT_FALSE(none.updater().canCheckForUpdates());
    none.updater().checkForUpdates();
    none.updater().checkForUpdatesInBackground();
    EXPECT_FALSE(none.updater().sessionInProgress());
  }
  // The one request came from the started updater above; the two without a feed or key sent none.
  EXPECT_EQ(server.count("/feed.json"), 1);
}

TEST_F(UpdaterTest, ABackgroundDownloadWaitsForTheQuitUnlessTheDelegateInstallsItNow) {
  offer({QStringLiteral("1.1.0")});
  Updater& updater = controller(/*automatic=*/true).updater();
  ASSERT_TRUE(updater.automaticallyDownloadsUpdates());
  check(updater, CheckKind::Scheduled);
  EXPECT_EQ(delegates.installOnQuit, std::vector{QVersionNumber(1, 1, 0)});
  // The whole background path, from the feed to the staged update, goes by without a dialog.
  EXPECT_EQ(setup.dialogs->shown(), 0u);
  EXPECT_EQ(setup.copy.app(), "old");  // staged, waiting
  // The third entry is the staged update, lying beside the running release while `current` still
  // leads to the old one.
  EXPECT_EQ(setup.copy.entries().size(), 3);

  // Found again, it is not fetched again.
  check(updater, CheckKind::Scheduled);
  EXPECT_EQ(server.count("/app-1.1.0.tar.gz"), 1);
  // The delegate is not asked a second time about an update that already waits.
  EXPECT_EQ(delegates.installOnQuit.size(), 1u);

  updater.installWaitingUpdate();  // as at the app's quit
  EXPECT_EQ(setup.copy.app(), "new 1.1.0");

  // The routine the delegate gets installs the same way.
  offer({QStringLiteral("1.2.0")});
  check(updater, CheckKind::Scheduled);
  ASSERT_EQ(delegates.installOnQuit.size(), 2u);
  EXPECT_EQ(setup.copy.app(), "new 1.1.0");
  // The recorded delegate answered false and so left the update to the quit, yet the routine it
  // was handed still installs it.
  delegates.installNow();
  EXPECT_EQ(setup.copy.app(), "new 1.2.0");
  // The app still runs from 1.0.0: its folder stays through both installs.
  EXPECT_TRUE(setup.copy.entries().contains(QStringLiteral("release-1.0.0")));
  // With `current`, the running release and the new one making up the three, the folder of 1.1.0
  // is gone.
  EXPECT_EQ(setup.copy.entries().size(), 3);
}

TEST_F(UpdaterTest, AScheduledUpdateWithoutAutomaticDownloadsIsShownAsTheDelegateSays) {
  offer({QStringLiteral("1.1.0")});
  Updater& updater = controller(/*automatic=*/false).updater();
  // The app counts as in focus when the update is found, which the delegate must hear as
  // Focus::Immediate.
  setup.focus->active = true;
  delegates.showScheduled = false;
  check(updater, CheckKind::Scheduled);
  EXPECT_EQ(delegates.scheduledAsked, (std::vector{std::pair{Focus::Immediate, QVersionNumber(1, 1, 0)}}));
  // The delegate hears of the update even though it chose not to have it shown.
  EXPECT_EQ(delegates.willShow, (std::vector{std::pair{Showing::No, CheckKind::Scheduled}}));
  EXPECT_EQ(setup.dialogs->shown(), 0u);

  delegates.showScheduled = true;
  controller(false);  // a new run: nothing was put off in it yet
  setup.focus->active = false;
  // Goes through `made`, because the `updater` reference above belonged to the controller just
  // replaced.
  check(made->updater(), CheckKind::Scheduled);
  EXPECT_EQ(delegates.scheduledAsked.back(), (std::pair{Focus::Elsewhere, QVersionNumber(1, 1, 0)}));
  EXPECT_EQ(delegates.willShow.back(), (std::pair{Showing::Yes, CheckKind::Scheduled}));
  EXPECT_EQ(setup.dialogs->offers.size(), 1u);
  // Answered Later, the next scheduled check does not ask again.
  check(made->updater(), CheckKind::Scheduled);
  // Still the one offer from the check before.
  EXPECT_EQ(setup.dialogs->offers.size(), 1u);
  expectUntouched();
}

TEST_F(UpdaterTest, ACopyThatCannotUpdateItselfSaysHowInstead) {
  offer({QStringLiteral("1.1.0")});
  UpdateConfig config = setup.config(server.url(QStringLiteral("/feed.json")), /*automatic=*/true);
  // A default-built installation stands for a copy that cannot replace itself. The controller is
  // built by hand here because the fixture's helper always uses the setup's own installation.
  config.installation = UpdateInstallation();
  UpdateController plain(UpdaterStart::AtOnce, config, &delegates, &delegates);
  setup.dialogs->answer = Answer::Install;
  check(plain.updater(), CheckKind::UserInitiated);
  ASSERT_EQ(setup.dialogs->offers.size(), 1u);
  // The expected sentence comes from the same function with the offered item, so the test checks
  // that it reaches the dialog and does not fix its wording.
  EXPECT_EQ(setup.dialogs->offers[0].blocked, UpdateInstallation().blockedSentence(setup.dialogs->offers[0].item));
  // The dialog's answer was Install, yet a blocked offer leads to no download.
  EXPECT_EQ(server.count("/app-1.1.0.tar.gz"), 0);
  EXPECT_TRUE(setup.dialogs->installed.empty());
  expectUntouched();
}

}  // namespace
