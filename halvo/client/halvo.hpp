#pragma once
// Halvo: the typed wrapper over libhalvo's C functions. It keeps no state of
// its own (the bridge holds the process's one supervisor), so copies are free
// and all speak to the same worker.
//
// Guarantees: every text the bridge returns is read once, by one reader, and
// given back with HalvoFree exactly once on every path. Calls that wait for the
// worker run on the "halvo.requests" threads, as many side by side as are
// asked for; the event wait runs on the one "halvo.events" thread; neither is
// the caller's thread, so a coroutine awaiting them never blocks its thread
// and resumes on it. A triggered stop token cancels a tagged call in the
// bridge too, and the call ends with HalvoCancelled.

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include "halvo/client/halvo_error.hpp"
#include "halvo/client/halvo_event_stream.hpp"
#include "halvo/client/json_value.hpp"
#include "halvo/client/worker_state.hpp"

class Halvo {
 public:
  // Starts supervising the worker at `workerPath`. Fails with
  // failed("already started") while this process supervises a worker, and with
  // alreadyRunning when another process supervises the same file.
  static std::expected<Halvo, HalvoError> start(const QString& workerPath, const QStringList& arguments);
  // The same for the worker compiled into this program.
  static std::expected<Halvo, HalvoError> startCompiledIn(const QStringList& arguments);

  // Reads of the supervisor; they never fail, and fall back to unknown, 0 or nothing.
  WorkerState state() const;
  qint64 restarts() const;
  std::optional<QJsonValue> latest() const;
  template <JsonDecodable T>
  std::optional<T> latest() const;

  // Sends the request `name` with `params` and gives the reply's payload as
  // compact JSON, empty when the worker answered without one.
  QCoro::Task<HalvoResult<QByteArray>> call(QString name, QJsonValue params, std::stop_token stop = {}) const;
  // The same, with the payload as the one reading of the bridge's reply left
  // it, for callers that want a value rather than text.
  QCoro::Task<HalvoResult<HalvoPayload>> callForPayload(QString name, QJsonValue params,
                                                        std::stop_token stop = {}) const;
  template <NamedRequest R>
  QCoro::Task<HalvoResult<typename R::Reply>> call(R request, std::stop_token stop = {}) const;

  // Sends a request without a name. It cannot be cancelled.
  QCoro::Task<HalvoResult<QByteArray>> send(QJsonValue request) const;
  QCoro::Task<HalvoResult<HalvoPayload>> sendForPayload(QJsonValue request) const;
  template <JsonDecodable R>
  QCoro::Task<HalvoResult<R>> send(QJsonValue request) const;

  // Follows the worker's state events. Streams may live side by side and one
  // after another: each takes every event that comes while it lives.
  std::unique_ptr<HalvoEventStream> events() const;

  // Stops the supervisor; returns when it has ended, after at most 5 s.
  void stop() const;

 private:
  Halvo() = default;
};

// A reply's payload as compact JSON text, empty for none.
HalvoResult<QByteArray> replyBytes(const HalvoResult<HalvoPayload>& reply);

// Reads a reply's payload as R; no payload is an EmptyReply and nothing else.
template <JsonDecodable R>
HalvoResult<R> decodeReply(const HalvoPayload& payload) {
  if constexpr (std::same_as<R, EmptyReply>) {
    if (!payload) return EmptyReply{};
  }
  if (!payload) return HalvoError::badReply(notOneJsonValue());
  auto value = R::fromJson(*payload);
  if (!value) return HalvoError::badReply(value.error());
  return std::move(*value);
}

template <JsonDecodable T>
std::optional<T> Halvo::latest() const {
  auto value = latest();
  if (!value) return std::nullopt;
  auto decoded = T::fromJson(*value);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

template <NamedRequest R>
QCoro::Task<HalvoResult<typename R::Reply>> Halvo::call(R request, std::stop_token stop) const {
  auto payload = co_await callForPayload(QString::fromUtf8(R::name), request.toJson(), std::move(stop));
  if (!payload) co_return payload.error();
  co_return decodeReply<typename R::Reply>(*payload);
}

template <JsonDecodable R>
QCoro::Task<HalvoResult<R>> Halvo::send(QJsonValue request) const {
  auto payload = co_await sendForPayload(std::move(request));
  if (!payload) co_return payload.error();
  if (!*payload) co_return HalvoError::badReply(QStringLiteral("the worker answered nothing"));
  co_return decodeReply<R>(*payload);
}
