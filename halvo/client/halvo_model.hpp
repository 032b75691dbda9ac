#pragma once
// HalvoModel is what an app's views bind to: the worker's latest state (none
// while no run of the worker has reported one, so a run that ended takes its
// state with it), one plain-language problem, and whether another process
// already runs the same worker. It never fails to construct: when the worker cannot be installed or
// started, the model exists without a client and says why in `problem`, so a
// view always has something to show.
//
// A QObject cannot be a template, so the state is held as JSON; the app makes
// its typed model over this one, and hands it a reader that says whether a
// state is one of its own (a state it cannot read is dropped without a word).
// Every change of the client (run state, busy counts, last error) is announced
// as workerChanged, so a view bound to the model follows the client too.
//
// A state event clears the problem of an earlier failure or refusal, but not
// the client's giving up on a worker that keeps stopping: that one stays
// until a run has stayed up long enough to count as steady.

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTimer>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "halvo/client/halvo_client.hpp"

// Where a model's worker comes from.
struct HalvoWorkerAt {
  QString path;
};
struct HalvoCompiledInWorker {};
// A worker carried in the app's files, installed into a folder of
// Application Support before it starts.
struct HalvoBundledWorker {
  QString bundledWorker;
  QString directoryName;
  QStringList supersededNames;
  HalvoReplace replace = HalvoReplace::WhenNewer;
  HalvoAppPlaces places = HalvoAppPlaces::ofThisApp();
};
using HalvoWorkerSource = std::variant<HalvoWorkerAt, HalvoCompiledInWorker, HalvoBundledWorker>;

class HalvoModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QJsonValue state READ stateValue NOTIFY stateChanged)
  Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
  Q_PROPERTY(bool isAlreadyRunning READ isAlreadyRunning NOTIFY isAlreadyRunningChanged)
  Q_PROPERTY(HalvoWorkerState::WorkerState workerState READ workerState NOTIFY workerChanged)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY workerChanged)

 public:
  // Whether a state event is one the app can read.
  using StateReader = std::function<bool(const QJsonValue&)>;
  static constexpr qint64 kRestoreThreshold = 3;

  HalvoModel(HalvoWorkerSource source, const QStringList& arguments, StateReader reads,
             HalvoClientTiming timing = {}, QObject* parent = nullptr);
  ~HalvoModel() override;

  const std::optional<QJsonValue>& state() const { return state_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool isAlreadyRunning() const { return isAlreadyRunning_; }
  HalvoClient* worker() const { return worker_.get(); }

  WorkerState workerState() const { return worker_ ? worker_->state() : WorkerState::Stopped; }
  bool isBusy() const { return worker_ && worker_->isBusy(); }
  Q_INVOKABLE bool isBusy(const QString& tag) const { return worker_ && worker_->isBusy(tag); }

  // Sends a request and returns at once; new state arrives as an event, so the
  // reply is not used. A refusal becomes `problem` and skips `then`; after a
  // success or any other failure `then`, if given, runs on this thread.
  template <NamedRequest R>
  void call(R request, Busy busy, std::function<void()> then);
  // Sends a request and gives its reply; nothing is written to `problem`.
  template <NamedRequest R>
  QCoro::Task<HalvoResult<typename R::Reply>> call(R request, Busy busy);

  // Asks the worker for its whole state with `request`, whose reply is that
  // state, and takes the reply as the state unless an event or the end of a
  // run came between the asking and the reply (the event may be the newer
  // state): a worker's first event may come well after it serves, and views
  // show nothing until a state is there. Nothing is written to `problem`.
  template <NamedRequest R>
    requires JsonEncodable<typename R::Reply>
  void askForState(R request);

  void stop();

 signals:
  void stateChanged();
  void problemChanged();
  void isAlreadyRunningChanged();
  void workerChanged();

 private:
  void adopt(std::shared_ptr<HalvoClient> client);
  void failed(const HalvoStartFailure& failure);
  void apply(const QJsonValue& value);
  void forgetState();
  void gaveUp();
  void steadyAgain();
  void setProblem(std::optional<QString> problem);
  // The problem that holds whatever state arrives.
  std::optional<QString> standingProblem() const;

  QJsonValue stateValue() const { return state_.value_or(QJsonValue(QJsonValue::Null)); }
  QString problemText() const { return problem_.value_or(QString()); }

  StateReader reads_;
  std::optional<QJsonValue> state_;
  std::optional<QString> problem_;
  bool isAlreadyRunning_ = false;
  // The events and the ends of runs heard so far: a reply that any of them
  // came before is not taken.
  qint64 heard_ = 0;
  enum class Standing { Working, GivenUp };
  Standing standing_ = Standing::Working;
  // Shared with requests in flight, which keep the client while they run.
  std::shared_ptr<HalvoClient> worker_;
};

template <NamedRequest R>
void HalvoModel::call(R request, Busy busy, std::function<void()> then) {
  if (!worker_) {
    setProblem(HalvoError::notRunning().description());
    return;
  }
  [](QPointer<HalvoModel> self, std::shared_ptr<HalvoClient> client, R request, Busy busy,
     std::function<void()> then) -> QCoro::Task<> {
    auto reply = co_await client->call(std::move(request), busy, HalvoClient::kWaitingForWorker);
    if (!reply && reply.error().is(HalvoError::Kind::Refused)) {
      if (self) self->setProblem(reply.error().error()->message());
      co_return;
    }
    if (then) then();
  }(QPointer<HalvoModel>(this), worker_, std::move(request), busy, std::move(then));
}

template <NamedRequest R>
  requires JsonEncodable<typename R::Reply>
void HalvoModel::askForState(R request) {
  if (!worker_) return;
  [](QPointer<HalvoModel> self, R request, qint64 heard) -> QCoro::Task<> {
    // Once the event loop turns: the supervisor starts the worker on a thread
    // of its own, and a request that comes before it runs is tried again only
    // after the first retry's wait.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || !self->worker_) co_return;
    std::shared_ptr<HalvoClient> client = self->worker_;
    auto reply = co_await client->call(std::move(request), Busy::Hidden, HalvoClient::kWaitingForWorker);
    if (reply && self && self->heard_ == heard) self->apply(reply->toJson());
  }(QPointer<HalvoModel>(this), std::move(request), heard_);
}

template <NamedRequest R>
QCoro::Task<HalvoResult<typename R::Reply>> HalvoModel::call(R request, Busy busy) {
  if (!worker_) co_return HalvoError::notRunning();
  std::shared_ptr<HalvoClient> client = worker_;
  co_return co_await client->call(std::move(request), busy, HalvoClient::kWaitingForWorker);
}
