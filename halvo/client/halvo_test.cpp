// The wrapper against the real bridge and the test worker. The bridge keeps one
// supervisor per process, so every case starts the worker and stops it again.

#include "halvo/client/halvo.hpp"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

#include "halvo/testing/qt/qt_eventually.hpp"

namespace {

using halvo::testing::finish;
using halvo::testing::qtEventually;

// A reply record for the test worker's "fast", which answers a text.
struct Text {
  QString value;
  static std::expected<Text, QString> fromJson(const QJsonValue& v) {
    if (!v.isString()) return std::unexpected(QStringLiteral("not a text"));
    return Text{v.toString()};
  }
};

struct Fast {
  static constexpr const char* name = "fast";
  using Reply = Text;
  QJsonValue toJson() const { return QJsonObject(); }
};

struct Bump {
  static constexpr const char* name = "bump";
  using Reply = EmptyReply;
  QJsonValue toJson() const { return QJsonObject(); }
};

// "bump" answers nothing, which no Text can be read from.
struct BumpExpectingText {
  static constexpr const char* name = "bump";
  using Reply = Text;
  QJsonValue toJson() const { return QJsonObject(); }
};

QCoro::Task<> slowCall(Halvo h, QString started, std::stop_token stop,
                       std::optional<HalvoResult<QByteArray>>* out) {
  const QJsonObject params{{QStringLiteral("ms"), 600000}, {QStringLiteral("started"), started}};
  out->emplace(co_await h.call(QStringLiteral("slow"), params, stop));
}

class HalvoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Halvo::start(QStringLiteral(HALVO_TEST_WORKER), {});
    ASSERT_TRUE(started.has_value()) << started.error().description().toStdString();
    halvo_ = *started;
    ASSERT_TRUE(qtEventually([&] { return halvo_->state() == WorkerState::Running; }));
  }
  void TearDown() override {
    if (halvo_) halvo_->stop();
  }
  std::optional<Halvo> halvo_;
};

TEST_F(HalvoTest, TypedCallsReadTheirRepliesAndFailuresKeepTheirKind) {
  auto fast = finish(halvo_->call(Fast{}));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->value, "fast");

  EXPECT_TRUE(finish(halvo_->call(Bump{})).has_value());

  auto noText = finish(halvo_->call(BumpExpectingText{}));
  ASSERT_FALSE(noText.has_value());
  EXPECT_TRUE(noText.error().is(HalvoError::Kind::BadReply));
  EXPECT_TRUE(noText.error().description().startsWith("could not read the reply: "));

  auto refused = finish(halvo_->call("fail", QJsonValue("not today")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), HalvoFailure(HalvoError::refused("not today")));

  auto echoed = finish(halvo_->call("echo", QJsonObject{{"a", 1}}));
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(*echoed, R"({"a":1})");
}

TEST_F(HalvoTest, UntypedSendsGoWithoutANameAndNeedAnAnswerToBeRead) {
  auto sent = finish(halvo_->send(QJsonObject()));
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().is(HalvoError::Kind::Refused));
  EXPECT_EQ(sent.error().description(), R"(unsupported request type: "")");
}

TEST_F(HalvoTest, ASecondStartFailsAndLeavesTheFirstWorking) {
  auto second = Halvo::start(QStringLiteral(HALVO_TEST_WORKER), {});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), HalvoError::failed("already started"));
  EXPECT_TRUE(finish(halvo_->call(Fast{})).has_value());
}

TEST_F(HalvoTest, AfterStopCallsFindNoWorkerAndReadsFallBack) {
  halvo_->stop();
  auto call = finish(halvo_->call(Fast{}));
  ASSERT_FALSE(call.has_value());
  EXPECT_TRUE(call.error().is(HalvoError::Kind::NotRunning));
  EXPECT_EQ(call.error().description(), "the worker is not running");
  EXPECT_EQ(halvo_->state(), WorkerState::Stopped);
  EXPECT_EQ(halvo_->restarts(), 0);
  halvo_.reset();
}

// Each "slow" call makes its file when the worker has begun it, so all of them
// being there at once shows that none waited for a thread.
TEST_F(HalvoTest, MoreWaitingCallsThanCoresRunSideBySideAndAStopTokenCancelsThem) {
  QTemporaryDir dir;
  const int calls = 2 * QThread::idealThreadCount() + 2;
  std::vector<std::stop_source> stops(calls);
  std::vector<std::optional<HalvoResult<QByteArray>>> results(calls);
  std::vector<QCoro::Task<>> tasks;
  for (int i = 0; i < calls; ++i) {
    const QString started = dir.filePath(QString::number(i));
    tasks.push_back(slowCall(*halvo_, started, stops[i].get_token(), &results[i]));
  }
  EXPECT_TRUE(qtEventually([&] { return QDir(dir.path()).entryList(QDir::Files).size() == calls; }));
  for (auto& s : stops) s.request_stop();
  ASSERT_TRUE(qtEventually([&] {
    return std::ranges::all_of(results, [](const auto& r) { return r.has_value(); });
  }));
  for (const auto& r : results) {
    ASSERT_FALSE(r->has_value());
    EXPECT_TRUE(r->error().cancelled());
  }
}

TEST_F(HalvoTest, ACallWhoseTokenIsAlreadyStoppedSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  auto r = finish(halvo_->call("exit", QJsonObject{{"code", 3}}, stop.get_token()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().cancelled());
  EXPECT_EQ(halvo_->restarts(), 0);
  EXPECT_TRUE(finish(halvo_->call(Fast{})).has_value());
}

// The text of the latest state a stream delivered, on the thread it was made on.
struct FollowedText {
  explicit FollowedText(std::unique_ptr<HalvoEventStream> s) : stream(std::move(s)) {
    QObject::connect(stream.get(), &HalvoEventStream::event, [this](const QJsonValue& v) {
      EXPECT_EQ(QThread::currentThread(), qApp->thread());
      text = v.toObject().value("text").toString();
    });
  }
  std::unique_ptr<HalvoEventStream> stream;
  QString text;
};

// Each change is published as one event, so a stream that missed one would
// never see its text.
TEST_F(HalvoTest, StreamsOneAfterAnotherAndSideBySideEachTakeEveryEvent) {
  auto set = [&](const QString& text) {
    EXPECT_TRUE(finish(halvo_->call("set", QJsonObject{{"text", text}})).has_value());
  };
  auto first = std::make_unique<FollowedText>(halvo_->events());
  set("one");
  EXPECT_TRUE(qtEventually([&] { return first->text == "one"; }));

  // A change while no stream lives comes first to the next one.
  first.reset();
  set("two");
  ASSERT_TRUE(qtEventually([&] { return halvo_->latest()->toObject().value("text") == "two"; }));
  FollowedText next(halvo_->events());
  EXPECT_TRUE(qtEventually([&] { return next.text == "two"; }));
  set("three");
  EXPECT_TRUE(qtEventually([&] { return next.text == "three"; }));

  FollowedText beside(halvo_->events());
  set("four");
  EXPECT_TRUE(qtEventually([&] { return next.text == "four" && beside.text == "four"; }));
}

}  // namespace
