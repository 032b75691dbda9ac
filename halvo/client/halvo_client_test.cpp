// The observable client and the model against the real bridge and the test
// worker; every case stops the worker it started.

#include "halvo/client/halvo_client.hpp"
#include "halvo/client/halvo_model.hpp"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "halvo/base/process.hpp"
#include "halvo/testing/qt/qt_eventually.hpp"
#include "halvo/testing/scoped_env.hpp"
#include "halvo/testing/stranger.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::testing::finish;
using halvo::testing::qtEventually;

// The timing most cases hand to the client or the model. The steady-time case copies it first,
// because it adds a clock of its own and this object is const.
const HalvoClientTiming kQuick{20ms, 20ms, 5ms, 50ms};

// A request type gives call() three things: the name of the worker's method, the Reply its answer
// is read into, and toJson() for the parameters. The name is also the tag that isBusy() and
// inFlightByTag() count under.
struct Fast {
  static constexpr const char* name = "fast";
  using Reply = EmptyReply;
  QJsonValue toJson() const { return QJsonObject(); }
};

// Refused by the worker with its text.
struct Fail {
  static constexpr const char* name = "fail";
  using Reply = EmptyReply;
  QString text;
  // The bare string is the whole parameter. It comes back unchanged as lastError() in the client,
  // or as problem() in the model.
  QJsonValue toJson() const { return text; }
};

// Answers a text, which no number can be read from.
struct FastAsNumber {
  struct Number {
    // An unexpected value here fails the call although the worker answered it. The client then
    // puts "could not read the reply: " in front of the reason.
    static std::expected<Number, QString> fromJson(const QJsonValue& v) {
      if (!v.isDouble()) return std::unexpected(QStringLiteral("not a number"));
      return Number{};
    }
  };
  // The same worker method as Fast, so the worker's part succeeds and only the reading of the
  // reply fails.
  static constexpr const char* name = "fast";
  using Reply = Number;
  QJsonValue toJson() const { return QJsonObject(); }
};

// Runs until cancelled, making `started` when the worker has begun it.
struct Slow {
  static constexpr const char* name = "slow";
  using Reply = EmptyReply;
  QString started;
  // 600000 ms is ten minutes, far beyond the 20 s waits used here, so in these cases the request
  // ends by its stop token and not by running out.
  QJsonValue toJson() const { return QJsonObject{{"ms", 600000}, {"started", started}}; }
};

// Changes the text in the worker's published state, which the model cases then look for under
// "text".
struct Set {
  static constexpr const char* name = "set";
  using Reply = EmptyReply;
  QString text;
  QJsonValue toJson() const { return QJsonObject{{"text", text}}; }
};

// The worker's state, unchanged.
struct Get {
  static constexpr const char* name = "get";
  using Reply = JSONValue;
  QJsonValue toJson() const { return QJsonObject(); }
};

// Ends the worker process before it can answer, so this call itself fails and a restart follows.
struct Exit {
  static constexpr const char* name = "exit";
  using Reply = EmptyReply;
  QJsonValue toJson() const { return QJsonObject{{"code", 1}}; }
};

// Lets a case go on while a request runs: the result lands in `out` when the task finishes, and an
// empty optional means it is still under way. The task is moved into the coroutine, but `out` is a
// plain pointer, so the optional must outlive the request.
QCoro::Task<> keep(QCoro::Task<HalvoResult<EmptyReply>> task, std::optional<HalvoResult<EmptyReply>>* out) {
  out->emplace(co_await std::move(task));
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = HalvoClient::start(QStringLiteral(HALVO_TEST_WORKER), {}, kQuick);
    // A fatal failure in SetUp makes GoogleTest skip the case's body, so the cases may use client_
    // without a check.
    ASSERT_TRUE(started.has_value()) << started.error().description().toStdString();
    client_ = std::move(*started);
  }
  void TearDown() override {
    // The pointer can be null: TearDown also runs after a failed SetUp, and some cases reset the
    // client themselves.
    if (client_) client_->stop();
  }
  std::unique_ptr<HalvoClient> client_;
};

TEST_F(ClientTest, ACallMadeWhileTheWorkerStartsOrRestartsSucceedsWithinTheWait) {
  QSignalSpy busy(client_.get(), &HalvoClient::inFlightChanged);
  EXPECT_TRUE(finish(client_->call(Fast{}, Busy::Shown, 20s)).has_value());
  ASSERT_TRUE(qtEventually([&] { return client_->state() == WorkerState::Running; }));

  // The worker ends in the middle of this call: it fails, and the next call
  // waits through the restart.
  EXPECT_FALSE(finish(client_->call(Exit{}, Busy::Hidden, 0s)).has_value());
  // Stays empty until the call ends, which lets the case look at the busy state while the call is
  // still waiting for the new run.
  std::optional<HalvoResult<EmptyReply>> during;
  auto task = keep(client_->call(Fast{}, Busy::Shown, 20s), &during);
  // Checked before the event loop turns again: a call counts as busy from the moment it is made,
  // also while there is no worker to take it.
  EXPECT_TRUE(client_->isBusy("fast"));
  ASSERT_TRUE(qtEventually([&] { return during.has_value(); }));
  EXPECT_TRUE(during->has_value());
  EXPECT_FALSE(client_->isBusy());
  EXPECT_GE(client_->restarts(), 1);
}

TEST_F(ClientTest, WithoutAWorkerACallWithNoWaitIsTriedOnceAndLeavesLastErrorAlone) {
  // Puts a known text into lastError() first, so that the later check can tell "left alone" from
  // "never set".
  ASSERT_FALSE(finish(client_->call(Fail{"nope"}, Busy::Shown, 20s)).has_value());
  EXPECT_EQ(client_->lastError(), "nope");
  client_->stop();
  // With a wait of 0 s the call does not stay for a worker to appear; it fails with NotRunning.
  // That kind is not recorded in lastError(), even for a call made with Busy::Shown.
  auto r = finish(client_->call(Fast{}, Busy::Shown, 0s));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(HalvoError::Kind::NotRunning));
  EXPECT_EQ(client_->lastError(), "nope");
  EXPECT_EQ(client_->inFlight(), 0);
  // The worker is already stopped, and TearDown accepts a client that is gone.
  client_.reset();
}

TEST_F(ClientTest, LastErrorShowsRefusalsAndBadRepliesUntilASuccess) {
  ASSERT_FALSE(finish(client_->call(Fail{"not today"}, Busy::Shown, 20s)).has_value());
  EXPECT_EQ(client_->lastError(), "not today");
  // The worker answers this one, so the new text replaces the refusal before it and shows that
  // both kinds of failure are recorded.
  ASSERT_FALSE(finish(client_->call(FastAsNumber{}, Busy::Shown, 20s)).has_value());
  EXPECT_TRUE(client_->lastError()->startsWith("could not read the reply: "));
  ASSERT_TRUE(finish(client_->call(Fast{}, Busy::Shown, 20s)).has_value());
  EXPECT_EQ(client_->lastError(), std::nullopt);
}

// The busy state is a count for each tag, not a flag. Two Slow requests bring "slow" to 2, ending
// the first leaves 1 and the tag stays busy, and ending the second removes the tag from the map.
TEST_F(ClientTest, OverlappingRequestsWithOneTagKeepItBusyUntilBothEnd) {
  QTemporaryDir dir;
  std::stop_source first, second;
  std::optional<HalvoResult<EmptyReply>> a, b, hidden;
  auto ta = keep(client_->call(Slow{dir.filePath("a")}, Busy::Shown, 20s, first.get_token()), &a);
  auto tb = keep(client_->call(Slow{dir.filePath("b")}, Busy::Shown, 20s, second.get_token()), &b);
  // A Busy::Hidden request runs like the others but is left out of the counts, so the total below
  // is 2 and not 3.
  auto th = keep(client_->call(Fast{}, Busy::Hidden, 20s), &hidden);
  EXPECT_EQ(client_->inFlight(), 2);
  EXPECT_EQ(client_->inFlightByTag().at("slow"), 2);
  EXPECT_FALSE(client_->isBusy("fast"));
  // Each file shows that the worker has begun that request. Waiting for both means the stops below
  // reach running requests and not ones still waiting to be sent.
  ASSERT_TRUE(qtEventually([&] { return QFile::exists(dir.filePath("a")) && QFile::exists(dir.filePath("b")); }));

  first.request_stop();
  ASSERT_TRUE(qtEventually([&] { return a.has_value(); }));
  EXPECT_TRUE(a->error().cancelled());
  EXPECT_TRUE(client_->isBusy("slow"));
  second.request_stop();
  ASSERT_TRUE(qtEventually([&] { return b.has_value(); }));
  EXPECT_FALSE(client_->isBusy("slow"));
  EXPECT_TRUE(client_->inFlightByTag().empty());
  EXPECT_EQ(client_->inFlight(), 0);
  EXPECT_EQ(client_->lastError(), std::nullopt) << "a cancellation is not shown";
}

TEST_F(ClientTest, FireAndForgetRunsThenAfterFailureAndSuccessButNothingOnceTheClientIsGone) {
  int ran = 0;
  // The callback takes no result: it runs once after the refusal and once after the success, which
  // makes 2.
  client_->call(Fail{"no"}, Busy::Shown, [&] { ++ran; });
  client_->call(Fast{}, Busy::Shown, [&] { ++ran; });
  EXPECT_TRUE(qtEventually([&] { return ran == 2; }));

  // A handle to the bridge of its own, so that requests can still be made, and the worker stopped,
  // after the client is destroyed.
  Halvo link = client_->link();
  client_->call(Fast{}, Busy::Shown, [&] { ++ran; });
  // The third request is still under way here, and its callback must not run any more.
  client_.reset();
  // A full round trip over the link gives the earlier reply time to arrive, and processEvents()
  // then delivers what is queued. Without both, the count could be checked too early to notice a
  // late callback.
  EXPECT_TRUE(finish(link.call(QStringLiteral("fast"), QJsonObject())).has_value());
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 2);
  // TearDown has no client left to stop, so the worker is stopped through the link.
  link.stop();
}

TEST_F(ClientTest, StatePollStopsWithTheClient) {
  ASSERT_TRUE(qtEventually([&] { return client_->state() == WorkerState::Running; }));
  client_->stop();
  // The spy is attached after stop(), so it counts only changes reported by a poll that went on
  // running.
  QSignalSpy changes(client_.get(), &HalvoClient::stateChanged);
  const auto until = std::chrono::steady_clock::now() + 200ms;
  // Used as a pause that keeps the event loop turning for 200 ms; a plain sleep would keep timers
  // from firing and the case would prove nothing.
  qtEventually([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(changes.count(), 0);
  // state() is the last polled value. It stays at Running after stop(), because nothing polls the
  // bridge again.
  EXPECT_EQ(client_->state(), WorkerState::Running);
}

// The reader tells the model whether to take a state. A value that is no object, or has no "text",
// gives an undefined value here and so false.
bool readsText(const QJsonValue& v) { return v.toObject().value("text").isString(); }

class ModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (model_) model_->stop();
  }
  void make(HalvoModel::StateReader reads = readsText) {
    model_ = std::make_unique<HalvoModel>(HalvoWorkerAt{QStringLiteral(HALVO_TEST_WORKER)}, QStringList(),
                                          std::move(reads), kQuick);
  }
  // Waits until the model follows the worker's events: a change made now
  // arrives as its state. Each change is new to the process, so that a state
  // the bridge still holds from an earlier run is never taken for it.
  bool following() {
    static int changes = 0;
    const QString sent = QStringLiteral("sync %1").arg(++changes);
    if (!finish(model_->call(Set{sent}, Busy::Hidden)).has_value()) return false;
    return qtEventually([&] { return model_->state() && model_->state()->toObject().value("text") == sent; });
  }
  std::unique_ptr<HalvoModel> model_;
};

TEST_F(ModelTest, ARefusalBecomesTheProblemUntilTheNextState) {
  make();
  ASSERT_EQ(model_->problem(), std::nullopt);
  // Needed before the refusal: the problem lasts only until the next state, so the model must be
  // known to receive states.
  ASSERT_TRUE(following());
  bool ran = false;
  model_->call(Fail{"The timer can be up to 24 hours."}, Busy::Shown, [&] { ran = true; });
  ASSERT_TRUE(qtEventually([&] { return model_->problem().has_value(); }));
  EXPECT_EQ(model_->problem(), "The timer can be up to 24 hours.");
  // A refusal keeps the callback from running, unlike the client's own call(), which runs it after
  // any failure with a live client.
  EXPECT_FALSE(ran);

  model_->call(Set{"next"}, Busy::Shown, [&] { ran = true; });
  // The reply and the new state arrive separately, so the wait is for both: the callback has run
  // and the state has cleared the problem.
  ASSERT_TRUE(qtEventually([&] { return ran && !model_->problem(); }));
  EXPECT_EQ(model_->state()->toObject().value("text"), "next");
}

TEST_F(ModelTest, OtherFailuresRunThenAndStayInTheClient) {
  make();
  bool ran = false;
  // The worker accepted this request and only its reply is unreadable. The model therefore runs
  // the callback and shows no problem, and the failure is found in the client's lastError().
  model_->call(FastAsNumber{}, Busy::Shown, [&] { ran = true; });
  ASSERT_TRUE(qtEventually([&] { return ran; }));
  EXPECT_TRUE(model_->worker()->lastError()->startsWith("could not read the reply: "));
  EXPECT_EQ(model_->problem(), std::nullopt);
}

TEST_F(ModelTest, AStateItCannotReadIsDropped) {
  // Refuses just the one text, so the "sync" states and "seen" still get through.
  make([](const QJsonValue& v) { return v.toObject().value("text") != "skip"; });
  ASSERT_TRUE(following());
  model_->call(Set{"seen"}, Busy::Shown, nullptr);
  ASSERT_TRUE(qtEventually([&] { return model_->state() && model_->state()->toObject().value("text") == "seen"; }));
  bool ran = false;
  model_->call(Set{"skip"}, Busy::Shown, [&] { ran = true; });
  // Three steps come before the check: the request is answered, the bridge holds "skip", and
  // queued events are delivered. Only then does a state that is still "seen" show that "skip" was
  // dropped and not merely late.
  ASSERT_TRUE(qtEventually([&] { return ran; }));
  ASSERT_TRUE(qtEventually([&] { return model_->worker()->latest()->toObject().value("text") == "skip"; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(model_->state()->toObject().value("text"), "seen");
}

TEST_F(ModelTest, WithoutAClientRequestsSayTheWorkerIsNotRunning) {
  // The bridge runs one supervisor per process; this one holds it.
  auto holder = Halvo::start(QStringLiteral(HALVO_TEST_WORKER), {});
  ASSERT_TRUE(holder.has_value());
  make();
  EXPECT_EQ(model_->worker(), nullptr);
  EXPECT_EQ(model_->problem(), "already started");
  // False although the start failed: the holder is in this same process. The flag is for a worker
  // file held by another process.
  EXPECT_FALSE(model_->isAlreadyRunning());
  EXPECT_EQ(model_->workerState(), WorkerState::Stopped);
  bool ran = false;
  model_->call(Fast{}, Busy::Shown, [&] { ran = true; });
  // No event loop turn is needed: without a client the call fails on the spot, its message
  // replaces "already started", and the callback does not run.
  EXPECT_EQ(model_->problem(), "the worker is not running");
  EXPECT_FALSE(ran);
  auto reply = finish(model_->call(Fast{}, Busy::Shown));
  EXPECT_TRUE(reply.error().is(HalvoError::Kind::NotRunning));
  // The model never had a client, so stopping it in TearDown would not end this worker.
  holder->stop();
}

TEST_F(ModelTest, AStateTheBridgeAlreadyHoldsIsThereAtOnce) {
  make();
  // Makes sure that the bridge has published a state before the first model goes away.
  ASSERT_TRUE(following());
  model_->stop();
  model_.reset();
  make();
  // Checked with no event loop turn after make(), so the state can only have been taken from the
  // bridge while the model was being made.
  EXPECT_TRUE(model_->state().has_value());
}

// The worker's first event is minutes away: only replies bring its state,
// also in place of a state the bridge held from an earlier run.
TEST_F(ModelTest, AStateAskedForIsTakenWhileNoEventComes) {
  halvo::testing::ScopedEnv eventsMinutesApart("HALVO_TEST_STATE_MS", "600000");
  make();
  model_->askForState(Get{});
  ASSERT_TRUE(qtEventually([&] { return model_->state() == QJsonValue(QJsonObject({{"text", ""}, {"count", 0}})); }));

  ASSERT_TRUE(finish(model_->call(Set{QStringLiteral("later")}, Busy::Hidden)).has_value());
  model_->askForState(Get{});
  ASSERT_TRUE(qtEventually([&] { return model_->state()->toObject().value("text") == "later"; }));
}

// The state of a run that ended is gone before the next run's first state
// arrives, and the ended run's own last state never comes after that.
TEST_F(ModelTest, ARunThatEndsTakesItsStateWithIt) {
  make();
  ASSERT_TRUE(following());
  // The text at each change, in order, with an empty optional for a moment without a state. "sync
  // 1", none, "" passes; "sync 1" after the none would fail.
  std::vector<std::optional<QString>> seen;
  QObject::connect(model_.get(), &HalvoModel::stateChanged, model_.get(), [&] {
    seen.push_back(model_->state() ? std::optional(model_->state()->toObject().value("text").toString())
                                   : std::nullopt);
  });
  EXPECT_FALSE(finish(model_->worker()->call(Exit{}, Busy::Hidden, 0s)).has_value());
  // A new run starts with an empty text.
  ASSERT_TRUE(qtEventually([&] { return !seen.empty() && seen.back() == ""; }));
  // The first moment without a state divides the ended run from the next one. If it is the very
  // first change, the range before it is empty and its check passes.
  const auto ended = std::ranges::find(seen, std::optional<QString>());
  ASSERT_NE(ended, seen.end()) << "no moment without a state";
  EXPECT_TRUE(std::all_of(seen.begin(), ended, [](const auto& t) { return t && t->startsWith("sync"); }));
  // Further moments without a state are allowed here; a text of the ended run is not.
  EXPECT_TRUE(std::all_of(std::next(ended), seen.end(), [](const auto& t) { return t == std::nullopt || t == ""; }));
}

// App places that carry `program` as their worker `name`.
struct CarryingApp {
  // The folder is deleted together with this object, so the app must be declared before the client
  // or model that runs from it.
  QTemporaryDir dir;
  HalvoAppPlaces places() const {
    return {dir.filePath("libexec"), dir.filePath("bin"), dir.filePath("config")};
  }
  CarryingApp(const QString& program, const QString& name) {
    // Only "libexec" is made here; "bin" and "config" are just paths until something creates them.
    QDir().mkpath(dir.filePath("libexec"));
    QFile::copy(program, dir.filePath("libexec/" + name));
  }
};

// An app whose carried "worker" is a copy of /bin/false: it ends as soon as it
// starts, every time.
struct DyingApp : CarryingApp {
  // The name must match the one in the bundle the cases build, since the worker is looked up by
  // it.
  DyingApp() : CarryingApp("/bin/false", "dying-worker") {}
};

TEST(RestoreTest, AWorkerThatKeepsDyingIsRestoredOnceThenGivenUpOn) {
  DyingApp app;
  const HalvoClientTiming timing{20ms, 20ms, 5ms, 50ms};
  auto client = HalvoClient::startBundled(HalvoWorkerBundle("dying-worker", "dying/bin", {},
                                                            HalvoBundleInDebugBuilds::Use,
                                                            HalvoReplace::WhenNewer, app.places()),
                                          {}, timing);
  ASSERT_TRUE(client.has_value()) << client.error().description().toStdString();
  ::testing::internal::CaptureStdout();
  // Takes the restart count at the moment of giving up, to be compared below with the count at the
  // restore.
  std::optional<qint64> gaveUpAt;
  (*client)->restoreBundledWorkerAfterRepeatedRestarts(3, [&] { gaveUpAt = (*client)->restarts(); });
  // The outcome is kept and asserted only after the client is stopped and the output collected. An
  // assertion here would leave the case early, with the worker running and stdout still captured.
  const bool gaveUp = qtEventually([&] { return gaveUpAt.has_value(); }, 90s);
  (*client)->stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(gaveUp);
  const std::string line = "halvo: restored the bundled worker after ";
  const auto at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "restored once: " << out;
  // The count follows the message text directly, and stoll stops at the first character that is no
  // digit.
  const qint64 restoredAt = std::stoll(out.substr(at + line.size()));
  EXPECT_GE(restoredAt, 3);
  // The limit of 3 applies again after the restore: restored at 3 restarts, the client gives up at
  // 6 or later.
  EXPECT_GE(*gaveUpAt, restoredAt + 3);
}

// The test worker, ended by request 6 times (3 before and 3 after its restore),
// then left running: the give-up problem outlives the next run's states until
// that run has stayed up the steady time on the client's clock.
TEST(RestoreTest, TheGiveUpProblemStaysUntilARunHasStayedUpTheSteadyTime) {
  CarryingApp app(QStringLiteral(HALVO_TEST_WORKER), "test-worker");
  HalvoRestoreWatch::Clock::time_point now{};
  HalvoClientTiming timing = kQuick;
  timing.now = [&] { return now; };
  HalvoModel model(HalvoBundledWorker{"test-worker", "steady/bin", {}, HalvoReplace::WhenNewer, app.places()}, {},
                   readsText, timing);
  ASSERT_NE(model.worker(), nullptr) << model.problem()->toStdString();
  const QString keepsStopping = "The worker keeps stopping. Try reinstalling.";
  // Read from the bridge as they are: the client's polled values lag behind.
  const Halvo& link = model.worker()->link();
  for (qint64 ended = 1; ended <= 6; ++ended) {
    // Sent once, to a run that has answered, which ends before it answers
    // this. A state read as running may still be the run that just ended,
    // whose restart is counted before its state moves on.
    ASSERT_TRUE(qtEventually(
        [&] {
          return link.state() == WorkerState::Running &&
                 finish(model.worker()->call(Get{}, Busy::Hidden, 0s)).has_value();
        },
        30s));
    EXPECT_FALSE(finish(model.worker()->call(Exit{}, Busy::Hidden, 0s)).has_value());
    ASSERT_TRUE(qtEventually([&] { return link.restarts() >= ended; }, 30s));
  }
  ASSERT_TRUE(qtEventually([&] { return model.problem() == keepsStopping; }));

  // The next run reports a state of its own: the problem stays.
  ASSERT_TRUE(finish(model.worker()->call(Set{"after"}, Busy::Hidden, 30s)).has_value());
  ASSERT_TRUE(qtEventually([&] { return model.state() && model.state()->toObject().value("text") == "after"; }));
  EXPECT_EQ(model.problem(), keepsStopping);

  // Time passes on the client's clock only: the problem goes once the run is
  // the steady time old, and not before.
  const auto reported = now;
  std::optional<HalvoRestoreWatch::Clock::duration> clearedAt;
  ASSERT_TRUE(qtEventually([&] {
    now += 100ms;
    if (!model.problem()) clearedAt = now - reported;
    return clearedAt.has_value();
  }));
  EXPECT_GE(*clearedAt, HalvoRestoreWatch::kSteadyRun);
  EXPECT_EQ(model.worker()->restarts(), 6);
  model.stop();
}

TEST(RestoreTest, AClientNotMadeFromTheAppsFilesNeverRestores) {
  auto client = HalvoClient::start("/bin/false", {}, kQuick);
  // Starting succeeds even though the program ends at once; its end shows up only as restarts.
  ASSERT_TRUE(client.has_value());
  (*client)->restoreBundledWorkerAfterRepeatedRestarts(0, [] { ADD_FAILURE() << "gave up"; });
  // Two restarts are already past the limit of 0 given above, so a client that could restore or
  // give up would have acted by now.
  ASSERT_TRUE(qtEventually([&] { return (*client)->restarts() >= 2; }));
  (*client)->stop();
}

TEST(ModelStartTest, AMissingWorkerOrAnotherHolderBecomesTheProblem) {
  DyingApp app;
  // The app carries only "dying-worker", so the lookup of this name fails before anything is
  // started.
  HalvoModel missing(HalvoBundledWorker{"zuvo-worker", "zuvo/bin", {}, HalvoReplace::WhenNewer, app.places()}, {},
                     readsText, kQuick);
  EXPECT_EQ(missing.worker(), nullptr);
  EXPECT_EQ(missing.problem(), "no worker named zuvo-worker in the application bundle");
  EXPECT_EQ(missing.workerState(), WorkerState::Stopped);

  // Another process supervising the same worker file holds its lock.
  auto other = halvo::Child::spawn({.path = HALVO_TEST_WORKER,
                                    .env = [] {
                                      std::vector<std::string> env;
                                      for (const QString& e : QProcessEnvironment::systemEnvironment().toStringList())
                                        env.push_back(e.toStdString());
                                      // This setting is all that the child's environment has
                                      // beyond a copy of this process's own.
                                      env.push_back("HALVO_HOST=1");
                                      return env;
                                    }(),
                                    .in = halvo::Stdio::Pipe,
                                    .out = halvo::Stdio::Pipe});
  ASSERT_TRUE(other.has_value());
  // It holds the lock once it reports its worker running.
  std::string seen;
  char buf[256];
  // The word can be split between two reads, so the output is collected and searched as a whole.
  while (seen.find("running") == std::string::npos) {
    const ssize_t n = ::read(other->stdoutPipe().get(), buf, sizeof buf);
    // Zero means the child closed its output and a negative value is a read error; either ends the
    // case, where the loop would otherwise go on for ever.
    ASSERT_GT(n, 0) << seen;
    seen.append(buf, static_cast<size_t>(n));
  }
  auto taken = std::make_unique<HalvoModel>(HalvoWorkerAt{QStringLiteral(HALVO_TEST_WORKER)}, QStringList(),
                                            readsText, kQuick);
  EXPECT_TRUE(taken->isAlreadyRunning());
  ASSERT_TRUE(taken->problem().has_value());
  // The message names the holder by its process id.
  EXPECT_NE(taken->problem()->indexOf(QString::number(other->pid())), -1) << taken->problem()->toStdString();
  other->kill(SIGKILL);
  // A child ended by a signal makes wait() return an error, which is the expected outcome here.
  EXPECT_FALSE(other->wait().has_value());
}

// A worker folder another user owns is refused, and the model says so in the
// sentence the panel shows.
TEST(ModelStartTest, AWorkerFolderOfAnotherUserBecomesTheProblem) {
  DyingApp app;
  // The bundle's "dying/bin" below the app's config place: the folder the worker would be run
  // from.
  const QString folder = app.dir.filePath("config/dying/bin");
  ASSERT_TRUE(QDir().mkpath(folder));
  // Giving a folder to another user needs root rights, so the case fails here when run without
  // them.
  ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), halvo::testing::kStranger, halvo::testing::kStranger), 0);
  HalvoModel model(HalvoBundledWorker{"dying-worker", "dying/bin", {}, HalvoReplace::WhenNewer, app.places()}, {},
                   readsText, kQuick);
  model.stop();
  EXPECT_EQ(model.worker(), nullptr);
  EXPECT_EQ(model.problem(), "The folder " + folder + " belongs to another user, so the worker is not run from it.");
}

}  // namespace
