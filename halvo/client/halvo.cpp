#include "halvo/client/halvo.hpp"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>

#include <atomic>
#include <limits>
#include <type_traits>

#include "halvo/bridge/halvo.h"
#include "halvo/client/internal/event_fan_out.hpp"
#include "halvo/client/internal/unwrap.hpp"
#include "halvo/client/steps_player.hpp"

namespace {

// The queue lives as long as the process: a thread blocked in the bridge
// must never hold up its end.
QThreadPool& requestQueue() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setObjectName(QStringLiteral("halvo.requests"));
    // Each waiting call holds a thread for its whole exchange; a cap at the
    // number of cores would make a third call wait for one of two others.
    p->setMaxThreadCount(256);
    p->setThreadPriority(QThread::HighPriority);
    return p;
  }();
  return *pool;
}

// Runs a blocking bridge call on `queue`; the caller awaits the future, which
// resumes it on its own thread. A plain function, not a coroutine: g++ 12
// mishandles closures passed as arguments to coroutines.
template <class F, class R = std::invoke_result_t<F&>>
QFuture<R> onQueue(QThreadPool& queue, F job) {
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  queue.start([promise, job = std::move(job)]() mutable {
    promise->addResult(job());
    promise->finish();
  });
  return future;
}

qint64 nextTag() {
  static std::atomic<qint64> last{0};
  const qint64 tag = last.fetch_add(1) + 1;
  if (tag == std::numeric_limits<qint64>::max()) qFatal("halvo: request tags ran out");
  return tag;
}

// Request texts: the payload as UTF-8 JSON, "{}" when there is nothing to send.
QByteArray payloadText(const QJsonValue& value) {
  QByteArray text = compactJson(value);
  return text.isEmpty() ? QByteArrayLiteral("{}") : text;
}

std::expected<Halvo, HalvoError> startWith(const QByteArray& path, const QStringList& arguments,
                                           Halvo (*make)()) {
  const QByteArray args = arguments.isEmpty() ? QByteArray() : compactJson(QJsonArray::fromStringList(arguments));
  auto started = unwrap(HalvoStart(path.constData(), args.constData()));
  if (!started) {
    if (const HalvoError* e = started.error().error()) return std::unexpected(*e);
    return std::unexpected(HalvoError::failed(started.error().description()));
  }
  const Halvo halvo = make();
  HalvoTest::startIfAsked(halvo);
  return halvo;
}

}  // namespace

std::expected<Halvo, HalvoError> Halvo::start(const QString& workerPath, const QStringList& arguments) {
  return startWith(workerPath.toUtf8(), arguments, [] { return Halvo(); });
}

std::expected<Halvo, HalvoError> Halvo::startCompiledIn(const QStringList& arguments) {
  return startWith(QByteArray(), arguments, [] { return Halvo(); });
}

HalvoResult<QByteArray> replyBytes(const HalvoResult<HalvoPayload>& reply) {
  if (!reply) return reply.error();
  return *reply ? compactJson(**reply) : QByteArray();
}

WorkerState Halvo::state() const {
  const auto text = unwrapPayload(HalvoState());
  if (!text || !*text || !(*text)->isString()) return WorkerState::Unknown;
  return workerStateFromText((*text)->toString()).value_or(WorkerState::Unknown);
}

qint64 Halvo::restarts() const {
  const auto count = unwrapPayload(HalvoRestarts());
  if (!count || !*count || !(*count)->isDouble()) return 0;
  return (*count)->toInteger();
}

std::optional<QJsonValue> Halvo::latest() const {
  auto value = unwrapPayload(HalvoLatest());
  if (!value) return std::nullopt;
  return std::move(*value);
}

QCoro::Task<HalvoResult<QByteArray>> Halvo::call(QString name, QJsonValue params, std::stop_token stop) const {
  co_return replyBytes(co_await callForPayload(std::move(name), std::move(params), std::move(stop)));
}

QCoro::Task<HalvoResult<HalvoPayload>> Halvo::callForPayload(QString name, QJsonValue params,
                                                             std::stop_token stop) const {
  if (stop.stop_requested()) co_return HalvoCancelled{};
  const qint64 tag = nextTag();
  std::stop_callback cancel(stop, [tag] { HalvoCancel(static_cast<uint64_t>(tag)); });
  auto reply = onQueue(requestQueue(), [tag, name = name.toUtf8(), payload = payloadText(params)] {
    return unwrapPayload(HalvoCallTagged(static_cast<uint64_t>(tag), name.constData(), payload.constData()));
  });
  co_return co_await reply;
}

QCoro::Task<HalvoResult<QByteArray>> Halvo::send(QJsonValue request) const {
  co_return replyBytes(co_await sendForPayload(std::move(request)));
}

QCoro::Task<HalvoResult<HalvoPayload>> Halvo::sendForPayload(QJsonValue request) const {
  auto reply = onQueue(requestQueue(), [payload = payloadText(request)] {
    return unwrapPayload(HalvoRequest(payload.constData()));
  });
  co_return co_await reply;
}

void Halvo::stop() const { HalvoStop(); }

// The stop flag of one stream and the way back to its thread. The fan-out
// posts to the stream only under the lock, and the stream clears itself under
// the lock before it goes, so nothing is posted to a dead object.
struct HalvoEventStream::Shared {
  QMutex lock;
  HalvoEventStream* stream = nullptr;  // null once stopped
};

HalvoEventStream::HalvoEventStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

HalvoEventStream::~HalvoEventStream() {
  QMutexLocker locked(&shared_->lock);
  shared_->stream = nullptr;
}

std::unique_ptr<HalvoEventStream> Halvo::events() const {
  auto shared = std::make_shared<HalvoEventStream::Shared>();
  std::unique_ptr<HalvoEventStream> stream(new HalvoEventStream(shared));
  shared->stream = stream.get();
  EventFanOut::instance().add([shared](const HalvoPayload& payload) {
    QMutexLocker locked(&shared->lock);
    if (!shared->stream) return false;
    // No payload: the run that sent the last one has ended.
    if (!payload) {
      QMetaObject::invokeMethod(shared->stream, &HalvoEventStream::runEnded, Qt::QueuedConnection);
      return true;
    }
    QMetaObject::invokeMethod(
        shared->stream, [stream = shared->stream, value = *payload] { emit stream->event(value); },
        Qt::QueuedConnection);
    return true;
  });
  return stream;
}
