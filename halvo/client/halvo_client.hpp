#pragma once
// HalvoClient is what a window observes instead of the bare wrapper: the
// worker's run state and restart count (polled), busy counts overall and per
// tag for requests a user waits for, the last failure worth showing, requests
// that wait for a worker that is still starting, one follower of the worker's
// state events, and, for a worker installed from the app's files, a watch that
// installs it again when it keeps dying.
//
// Everything runs on the thread the client was made on (the UI thread): its
// properties change there, and each change is announced once per assignment,
// after the value is stored. The waiting happens in the wrapper's queues.
// Requests and background work hold the client weakly: one that outlives it
// finishes without touching it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "halvo/client/halvo.hpp"
#include "halvo/client/restore_watch.hpp"
#include "halvo/client/worker_bundle.hpp"

// Whether a request counts in the busy indicators while it runs.
enum class Busy { Shown, Hidden };

// How often a client looks, how it waits for a starting worker, and the clock
// it reads how long a run has been up from.
struct HalvoClientTiming {
  std::chrono::milliseconds statusPoll{1000};
  std::chrono::milliseconds restoreCheck{2000};
  std::chrono::milliseconds firstRetry{50};
  std::chrono::milliseconds longestRetry{1000};
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
};

// Why no client could be made: the worker could not be installed from the
// app's files, or could not be started.
class HalvoStartFailure {
 public:
  HalvoStartFailure(HalvoError error) : value_(std::move(error)) {}                  // NOLINT
  HalvoStartFailure(HalvoWorkerBundleError error) : value_(std::move(error)) {}      // NOLINT

  // Another process already supervises the same worker.
  bool alreadyRunning() const {
    const auto* e = std::get_if<HalvoError>(&value_);
    return e && e->kind() == HalvoError::Kind::AlreadyRunning;
  }
  QString description() const {
    return std::visit([](const auto& e) { return e.description(); }, value_);
  }
  bool operator==(const HalvoStartFailure&) const = default;

 private:
  std::variant<HalvoError, HalvoWorkerBundleError> value_;
};

class HalvoClient : public QObject {
  Q_OBJECT
  Q_PROPERTY(HalvoWorkerState::WorkerState state READ state NOTIFY stateChanged)
  Q_PROPERTY(qint64 restarts READ restarts NOTIFY restartsChanged)
  Q_PROPERTY(qint64 inFlight READ inFlight NOTIFY inFlightChanged)
  Q_PROPERTY(QVariantMap inFlightByTag READ inFlightByTagMap NOTIFY inFlightByTagChanged)
  Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

 public:
  using Timing = HalvoClientTiming;
  static constexpr std::chrono::milliseconds kWaitingForWorker{10000};

  // Starts the worker at `workerPath` (or the one compiled in) and follows it.
  static std::expected<std::unique_ptr<HalvoClient>, HalvoError> start(const QString& workerPath,
                                                                        const QStringList& arguments,
                                                                        Timing timing = {});
  static std::expected<std::unique_ptr<HalvoClient>, HalvoError> startCompiledIn(const QStringList& arguments,
                                                                                 Timing timing = {});
  // Installs the worker from the app's files (keeping or replacing the copy
  // on disk) and starts it; the client can install it again later.
  static std::expected<std::unique_ptr<HalvoClient>, HalvoStartFailure> startBundled(HalvoWorkerBundle bundle,
                                                                                      const QStringList& arguments,
                                                                                      Timing timing = {});
  ~HalvoClient() override;

  WorkerState state() const { return state_; }
  qint64 restarts() const { return restarts_; }
  qint64 inFlight() const { return inFlight_; }
  const std::map<QString, qint64>& inFlightByTag() const { return inFlightByTag_; }
  const std::optional<QString>& lastError() const { return lastError_; }
  const Halvo& link() const { return link_; }
  const std::optional<HalvoWorkerBundle>& bundle() const { return bundle_; }

  bool isBusy() const { return inFlight_ > 0; }
  Q_INVOKABLE bool isBusy(const QString& tag) const { return inFlightByTag_.contains(tag); }
  std::optional<QJsonValue> latest() const { return link_.latest(); }

  // A named request, counted under its name, waiting up to `waitingForWorker`
  // for a worker that is starting or restarting.
  template <NamedRequest R>
  QCoro::Task<HalvoResult<typename R::Reply>> call(R request, Busy busy,
                                                   std::chrono::milliseconds waitingForWorker,
                                                   std::stop_token stop = {});
  // The same, fire and forget: `then` runs on this thread after a success and
  // after a failure alike, unless the client is gone first.
  template <NamedRequest R>
  void call(R request, Busy busy, std::function<void()> then = {});

  // A request without a name, counted under `tag` when one is given.
  QCoro::Task<HalvoResult<QByteArray>> send(QJsonValue request, std::optional<QString> tag, Busy busy,
                                            std::chrono::milliseconds waitingForWorker);
  template <JsonDecodable R>
  QCoro::Task<HalvoResult<R>> send(QJsonValue request, std::optional<QString> tag, Busy busy,
                                   std::chrono::milliseconds waitingForWorker);
  void send(QJsonValue request, std::optional<QString> tag, Busy busy, std::function<void()> then = {});

  // Follows the worker's state events with `handler` on this thread. A client
  // has one follower; while it follows, runEnded tells it, in order with the
  // events, that the run which sent the last one has ended.
  void onEvent(std::function<void(const QJsonValue&)> handler);
  template <JsonDecodable T>
  void onEvent(std::function<void(const T&)> handler);

  // Installs the worker again from the app's files once it has been restarted
  // `threshold` times, and runs `giveUp` on this thread if it is restarted as
  // often again; `steadyAgain` runs after that once a run has stayed up
  // HalvoRestoreWatch::kSteadyRun. Does nothing for a worker that was not
  // installed that way.
  void restoreBundledWorkerAfterRepeatedRestarts(qint64 threshold, std::function<void()> giveUp,
                                                 std::function<void()> steadyAgain = {});

  // Stops following and polling, then stops the worker (up to 5 s).
  void stop();

 signals:
  void stateChanged();
  void restartsChanged();
  void inFlightChanged();
  void inFlightByTagChanged();
  void lastErrorChanged();
  // The run that sent the last state event has ended (only while followed).
  void runEnded();

 protected:
  HalvoClient(Halvo link, Timing timing);
  const Timing& timing() const { return timing_; }

 private:
  enum class Via { Call, Send };
  // Lets the event loop turn once, so that a task started now begins after its starter.
  static QCoro::Task<> startLater();
  // Sends once, and again while no worker runs, until the time is up.
  static QCoro::Task<HalvoResult<HalvoPayload>> withWorker(Halvo link, Timing timing, Via via, QString name,
                                                           QJsonValue payload,
                                                           std::chrono::milliseconds waitingForWorker,
                                                           std::stop_token stop);
  void begin(const std::optional<QString>& tag, Busy busy);
  void end(const std::optional<QString>& tag, Busy busy);
  void record(const HalvoFailure& failure);
  void succeeded();
  // The bookkeeping after a request: its result is recorded and its busy count ends.
  template <class T>
  void settle(const HalvoResult<T>& result, const std::optional<QString>& tag, Busy busy);

  void poll();
  void lookAtRestarts();
  QVariantMap inFlightByTagMap() const;
  QString lastErrorText() const { return lastError_.value_or(QString()); }

  Halvo link_;
  Timing timing_;
  WorkerState state_ = WorkerState::Starting;
  qint64 restarts_ = 0;
  qint64 inFlight_ = 0;
  std::map<QString, qint64> inFlightByTag_;
  std::optional<QString> lastError_;
  // The long-running work: stopped by stop() and by the client's end.
  QTimer statusPoll_;
  std::unique_ptr<HalvoEventStream> events_;
  std::optional<HalvoWorkerBundle> bundle_;
  QTimer restoreCheck_;
  std::optional<HalvoRestoreWatch> restoreWatch_;
  std::function<void()> giveUp_;
  std::function<void()> steadyAgain_;
};

template <class T>
void HalvoClient::settle(const HalvoResult<T>& result, const std::optional<QString>& tag, Busy busy) {
  if (result) succeeded();
  else record(result.error());
  end(tag, busy);
}

template <NamedRequest R>
QCoro::Task<HalvoResult<typename R::Reply>> HalvoClient::call(R request, Busy busy,
                                                              std::chrono::milliseconds waitingForWorker,
                                                              std::stop_token stop) {
  QPointer<HalvoClient> self(this);
  const std::optional<QString> tag = QString::fromUtf8(R::name);
  begin(tag, busy);
  const QJsonValue payload = request.toJson();
  auto reply = co_await withWorker(link_, timing_, Via::Call, *tag, payload, waitingForWorker, std::move(stop));
  HalvoResult<typename R::Reply> result =
      reply ? decodeReply<typename R::Reply>(*reply) : HalvoResult<typename R::Reply>(reply.error());
  if (self) self->settle(result, tag, busy);
  co_return result;
}

template <NamedRequest R>
void HalvoClient::call(R request, Busy busy, std::function<void()> then) {
  // Left to run by itself, from the next turn of the event loop.
  [](QPointer<HalvoClient> self, R request, Busy busy, std::function<void()> then) -> QCoro::Task<> {
    co_await startLater();
    if (!self) co_return;
    co_await self->call(std::move(request), busy, kWaitingForWorker);
    if (then) then();
  }(QPointer<HalvoClient>(this), std::move(request), busy, std::move(then));
}

template <JsonDecodable R>
QCoro::Task<HalvoResult<R>> HalvoClient::send(QJsonValue request, std::optional<QString> tag, Busy busy,
                                              std::chrono::milliseconds waitingForWorker) {
  QPointer<HalvoClient> self(this);
  begin(tag, busy);
  auto reply = co_await withWorker(link_, timing_, Via::Send, QString(), request, waitingForWorker, {});
  HalvoResult<R> result =
      !reply ? HalvoResult<R>(reply.error())
      : !*reply ? HalvoResult<R>(HalvoError::badReply(QStringLiteral("the worker answered nothing")))
                : decodeReply<R>(*reply);
  if (self) self->settle(result, tag, busy);
  co_return result;
}

template <JsonDecodable T>
void HalvoClient::onEvent(std::function<void(const T&)> handler) {
  onEvent([handler = std::move(handler)](const QJsonValue& payload) {
    // A state this type cannot read is skipped; the next one may be readable.
    if (auto value = T::fromJson(payload)) handler(*value);
  });
}
