// One step of the steps player: a request, a pause, a file copied or a wait
// for the worker's state. Each blocks the player's thread until it is done.

#include <QFileInfo>
#include <QJsonObject>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "halvo/client/steps_player.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Failure = HalvoTest::Failure;
using Outcome = HalvoTest::Outcome;

// Seconds as a duration; negative ones are none, and absurd ones stop at a year.
Clock::duration seconds(double value) {
  const double bounded = std::clamp(value, 0.0, 365.0 * 24 * 3600);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

// Waits for a request on this thread: the local event loop delivers the reply
// that the wrapper's queue hands back to this thread.
Outcome finish(QCoro::Task<HalvoResult<QByteArray>> request) {
  const HalvoResult<QByteArray> reply = QCoro::waitFor(std::move(request));
  if (!reply) return Failure::because(reply.error().description());
  return {};
}

QString reason(const std::error_code& error) { return QString::fromStdString(error.message()); }

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// Copies `from` (relative to `files` unless absolute) to `to`, or into `to`
// under its own name when `to` ends with "/", replacing what is there.
Outcome copyFile(const QJsonObject& copy, const QString& files) {
  QString from = copy.value(QLatin1String("from")).toString();
  const QString to = copy.value(QLatin1String("to")).toString();
  if (!from.startsWith(u'/')) from = files + u'/' + from;
  const bool intoFolder = to.endsWith(u'/');
  const QString folder = intoFolder ? to : QFileInfo(to).path();
  const QString target = intoFolder ? to + QFileInfo(from).fileName() : to;

  std::error_code error;
  std::filesystem::create_directories(fsPath(folder), error);
  if (error) return Failure::because(QStringLiteral("cannot make %1: %2").arg(folder, reason(error)));
  std::filesystem::remove(fsPath(target), error);
  if (error) return Failure::because(QStringLiteral("cannot remove %1: %2").arg(target, reason(error)));
  std::filesystem::copy_file(fsPath(from), fsPath(target), error);
  if (error) return Failure::because(QStringLiteral("cannot copy %1 to %2: %3").arg(from, target, reason(error)));
  return {};
}

// Polls the worker's latest state until the condition holds or the time is up.
Outcome waitUntil(const Halvo& halvo, const QJsonObject& condition, const QJsonValue& timeout) {
  const QJsonValue limit = timeout.isDouble() ? timeout : QJsonValue(60);
  const auto deadline = Clock::now() + seconds(limit.toDouble());
  QJsonValue state = halvo.latest().value_or(QJsonValue(QJsonValue::Null));
  for (;;) {
    if (HalvoTest::holds(state, condition)) return {};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (auto latest = halvo.latest()) state = std::move(*latest);
  }
  const QJsonValue path = condition.value(QLatin1String("path"));
  const QString pathText = path.isUndefined() ? QString() : HalvoTest::text(path, HalvoTest::Quoting::Unquoted);
  return Failure::because(QStringLiteral("after %1s, %2 is %3")
                     .arg(HalvoTest::text(limit, HalvoTest::Quoting::Unquoted), pathText,
                          HalvoTest::text(HalvoTest::at(state, path.toString()), HalvoTest::Quoting::Quoted)));
}

}  // namespace

// Kinds are recognised in this order; a key whose value is of the wrong kind
// counts as absent.
HalvoTest::Outcome HalvoTest::run(const Halvo& halvo, const QJsonValue& step, const QProcessEnvironment& environment) {
  const QJsonObject s = step.toObject();
  if (const QJsonValue name = s.value(QLatin1String("call")); name.isString()) {
    const QJsonValue with = s.contains(QLatin1String("with")) ? s.value(QLatin1String("with")) : QJsonObject();
    return finish(halvo.call(name.toString(), with));
  }
  if (s.contains(QLatin1String("send"))) return finish(halvo.send(s.value(QLatin1String("send"))));
  if (const QJsonValue pause = s.value(QLatin1String("pause")); pause.isDouble()) {
    std::this_thread::sleep_for(seconds(pause.toDouble()));
    return {};
  }
  if (const QJsonValue copy = s.value(QLatin1String("copy")); copy.isObject())
    return copyFile(copy.toObject(), environment.value(QStringLiteral("HALVO_TEST_FILES")));
  if (const QJsonValue wait = s.value(QLatin1String("wait")); wait.isObject())
    return waitUntil(halvo, wait.toObject(), s.value(QLatin1String("timeout")));
  return Failure::because(QStringLiteral("a step is call, send, wait, pause or copy"));
}
