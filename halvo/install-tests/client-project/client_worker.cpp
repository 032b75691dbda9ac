// A program of another project, on Qt: starts the worker named on its command
// line through the client layer, waits for its first state, sends it a request
// and prints the state and the reply's payload, or a failure's sentence. It
// includes and links only what is installed.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroSignal>
#include <QCoroTask>

#include <cstdio>

#include "halvo/client/halvo.hpp"

namespace {

// The request comes made: g++ 12 rejects some initializers of literals inside
// a coroutine.
QCoro::Task<int> talk(const Halvo& halvo, QString name, QJsonObject params) {
  auto events = halvo.events();
  const QJsonValue state = co_await qCoro(events.get(), &HalvoEventStream::event);
  std::printf("state: %s\n", QJsonDocument(state.toObject()).toJson(QJsonDocument::Compact).constData());
  auto reply = co_await halvo.call(name, params);
  if (!reply) {
    std::printf("%s: %s\n", qPrintable(name), qPrintable(reply.error().description()));
    co_return 1;
  }
  std::printf("%s: %s\n", qPrintable(name), reply->constData());
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORKER\n", argv[0]);
    return 2;
  }
  auto halvo = Halvo::start(QString::fromLocal8Bit(argv[1]), {});
  if (!halvo) {
    std::printf("start: %s\n", qPrintable(halvo.error().description()));
    return 1;
  }
  const int status = QCoro::waitFor(talk(*halvo, QStringLiteral("echo"), QJsonObject{{"said", "hello from Qt"}}));
  halvo->stop();
  return status;
}
