/*
 * Copies the worker's state and restart count from the link into members on a timer, signalling
 * only the values that differ. A request passes through begin, which raises the busy counts, then
 * withWorker, which repeats it while no worker runs, then settle, which records the outcome and
 * lowers the counts; begin and settle need the same tag and Busy value. The restore watch reads
 * the polled members, not the link, so what it sees can be one poll old. Code that resumes after a
 * wait checks a QPointer before it touches the client.
 */
#include "halvo/client/halvo_client.hpp"

#include <QCoroTimer>

#include <algorithm>

#include "halvo/client/internal/diagnostics.hpp"

using namespace std::chrono_literals;

std::expected<std::unique_ptr<HalvoClient>, HalvoError> HalvoClient::start(const QString& workerPath,
                                                                            const QStringList& arguments,
                                                                            Timing timing) {
  auto link = Halvo::start(workerPath, arguments);
  if (!link) return std::unexpected(link.error());
  // The constructor is protected, so std::make_unique could not call it.
  return std::unique_ptr<HalvoClient>(new HalvoClient(*link, timing));
}

std::expected<std::unique_ptr<HalvoClient>, HalvoError> HalvoClient::startCompiledIn(const QStringList& arguments,
                                                                                     Timing timing) {
  auto link = Halvo::startCompiledIn(arguments);
  if (!link) return std::unexpected(link.error());
  return std::unique_ptr<HalvoClient>(new HalvoClient(*link, timing));
}

std::expected<std::unique_ptr<HalvoClient>, HalvoStartFailure> HalvoClient::startBundled(HalvoWorkerBundle bundle,
                                                                                         const QStringList& arguments,
                                                                                         Timing timing) {
  // Preparing comes first because it yields the path to start. Its error and the one from start
  // have different types; both convert to HalvoStartFailure.
  auto path = bundle.prepare();
  if (!path) return std::unexpected(path.error());
  auto client = start(*path, arguments, timing);
  if (!client) return std::unexpected(client.error());
  (*client)->bundle_ = std::move(bundle);
  return std::move(*client);
}

HalvoClient::HalvoClient(Halvo link, Timing timing) : link_(link), timing_(timing) {
  statusPoll_.setInterval(timing_.statusPoll);
  connect(&statusPoll_, &QTimer::timeout, this, &HalvoClient::poll);
  statusPoll_.start();
  // Fills in the first values without waiting a whole interval. Nobody can be connected yet, so
  // callers read the initial state from the getters.
  poll();
}

// Ends the timers and the event stream but leaves the worker running; stopping that takes stop().
HalvoClient::~HalvoClient() = default;

void HalvoClient::poll() {
  if (const WorkerState s = link_.state(); s != state_) {
    state_ = s;
    emit stateChanged();
  }
  // A worker that died and came back between two polls may show the same state both times; the
  // count still reveals it.
  if (const qint64 r = link_.restarts(); r != restarts_) {
    restarts_ = r;
    emit restartsChanged();
  }
}

void HalvoClient::restoreBundledWorkerAfterRepeatedRestarts(qint64 threshold, std::function<void()> giveUp,
                                                             std::function<void()> steadyAgain) {
  if (!bundle_) return;
  // Calling this again starts a new watch with the new threshold. The unique connection below
  // keeps one timeout from then being handled twice.
  restoreWatch_.emplace(threshold);
  giveUp_ = std::move(giveUp);
  steadyAgain_ = std::move(steadyAgain);
  restoreCheck_.setInterval(timing_.restoreCheck);
  connect(&restoreCheck_, &QTimer::timeout, this, &HalvoClient::lookAtRestarts, Qt::UniqueConnection);
  restoreCheck_.start();
}

// The supervisor restarts the worker from the same file by itself, so the next
// restart runs the fresh copy; the watch itself never restarts anything. It
// goes on looking after giving up, for the run that shows the worker steady.
void HalvoClient::lookAtRestarts() {
  // The watch exists whenever this runs, because the timer is started only after it is made.
  switch (restoreWatch_->look(restarts_, state_, timing_.now())) {
    case HalvoRestoreWatch::Step::Nothing:
      return;
    case HalvoRestoreWatch::Step::Restore:
      if (bundle_->restoreFromBundle()) {
        halvoDiagnostic(QStringLiteral("restored the bundled worker after %1 restarts").arg(restarts_));
      }
      return;
    case HalvoRestoreWatch::Step::GiveUp:
      if (giveUp_) giveUp_();
      return;
    case HalvoRestoreWatch::Step::Steady:
      halvoDiagnostic(QStringLiteral("the worker is steady again after %1 restarts").arg(restarts_));
      if (steadyAgain_) steadyAgain_();
      return;
  }
}

// The timers and the stream go first, so that no poll, restore check or event follows once the
// link is stopped.
void HalvoClient::stop() {
  statusPoll_.stop();
  restoreCheck_.stop();
  events_.reset();
  link_.stop();
}

void HalvoClient::onEvent(std::function<void(const QJsonValue&)> handler) {
  // The new stream is made before the assignment destroys the old one. Its loop waits on the
  // single event thread until the old loop notices that its stream is gone and returns.
  events_ = link_.events();
  connect(events_.get(), &HalvoEventStream::event, this, std::move(handler));
  connect(events_.get(), &HalvoEventStream::runEnded, this, &HalvoClient::runEnded);
}

// Static, with everything taken by value, so the retries can go on after the client is destroyed.
QCoro::Task<HalvoResult<HalvoPayload>> HalvoClient::withWorker(Halvo link, Timing timing, Via via, QString name,
                                                               QJsonValue payload,
                                                               std::chrono::milliseconds waitingForWorker,
                                                               std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + waitingForWorker;
  auto delay = timing.firstRetry;
  for (;;) {
    HalvoResult<HalvoPayload> result;
    if (via == Via::Call) result = co_await link.callForPayload(name, payload, stop);
    else result = co_await link.sendForPayload(payload);
    // Only NotRunning is worth another try; a success or any other failure goes back at once.
    if (result || !result.error().is(HalvoError::Kind::NotRunning)) co_return result;
    // Checked after the attempt, so even a wait of zero sends once. With the default timing and 10
    // s, tries fall at about 0, 50, 150, 350, 750 and 1550 ms, then every second; the one at 9550
    // ms still sleeps, so the last comes at about 10550 ms.
    if (std::chrono::steady_clock::now() >= deadline) co_return result;
    co_await QCoro::sleepFor(delay);
    // The sleep does not watch the token, so a stop during it takes effect only here.
    if (stop.stop_requested()) co_return HalvoCancelled{};
    delay = std::min(delay * 2, timing.longestRetry);
  }
}

QCoro::Task<HalvoResult<QByteArray>> HalvoClient::send(QJsonValue request, std::optional<QString> tag, Busy busy,
                                                       std::chrono::milliseconds waitingForWorker) {
  // Taken before the first wait, since `this` may be dangling once the coroutine resumes.
  QPointer<HalvoClient> self(this);
  begin(tag, busy);
  auto result = replyBytes(co_await withWorker(link_, timing_, Via::Send, QString(), request, waitingForWorker, {}));
  if (self) self->settle(result, tag, busy);
  co_return result;
}

QCoro::Task<> HalvoClient::startLater() { co_await QCoro::sleepFor(0ms); }

void HalvoClient::send(QJsonValue request, std::optional<QString> tag, Busy busy, std::function<void()> then) {
  // The lambda captures nothing: captures would die with the temporary closure at the end of this
  // statement, while parameters live on in the coroutine.
  [](QPointer<HalvoClient> self, QJsonValue request, std::optional<QString> tag, Busy busy,
     std::function<void()> then) -> QCoro::Task<> {
    co_await startLater();
    if (!self) co_return;
    co_await self->send(std::move(request), std::move(tag), busy, kWaitingForWorker);
    if (then) then();
  }(QPointer<HalvoClient>(this), std::move(request), std::move(tag), busy, std::move(then));
}

void HalvoClient::begin(const std::optional<QString>& tag, Busy busy) {
  if (busy == Busy::Hidden) return;
  ++inFlight_;
  emit inFlightChanged();
  if (tag) {
    ++inFlightByTag_[*tag];
    emit inFlightByTagChanged();
  }
}

void HalvoClient::end(const std::optional<QString>& tag, Busy busy) {
  if (busy == Busy::Hidden) return;
  inFlight_ = std::max<qint64>(inFlight_ - 1, 0);
  emit inFlightChanged();
  if (tag) {
    const auto it = inFlightByTag_.find(*tag);
    // A tag that is not in the map counts as 1, which gives 0 and leaves nothing to erase; a count
    // of 2 becomes 1 and is stored.
    const qint64 n = (it == inFlightByTag_.end() ? 1 : it->second) - 1;
    if (n <= 0) {
      // The entry has to go at zero, because isBusy(tag) asks only whether the tag is present.
      if (it != inFlightByTag_.end()) inFlightByTag_.erase(it);
    } else {
      it->second = n;
    }
    emit inFlightByTagChanged();
  }
}

void HalvoClient::record(const HalvoFailure& failure) {
  // Waiting that ran out and a caller who gave up are not failures to show.
  if (failure.cancelled() || failure.is(HalvoError::Kind::NotRunning)) return;
  lastError_ = failure.description();
  emit lastErrorChanged();
}

void HalvoClient::succeeded() {
  // A success of any request clears the error, whichever request caused it; without an error no
  // signal is sent.
  if (!lastError_) return;
  lastError_.reset();
  emit lastErrorChanged();
}

QVariantMap HalvoClient::inFlightByTagMap() const {
  QVariantMap map;
  for (const auto& [tag, n] : inFlightByTag_) map.insert(tag, n);
  return map;
}
