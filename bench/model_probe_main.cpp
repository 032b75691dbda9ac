// halvo-model-probe: makes the app's model over zuvo-worker (on whatever Mac
// the environment names) in a fresh Qt program, and prints, as one JSON line,
// how long the first status took and the program's resident memory before the
// model and with it. A fresh process each time: the bridge keeps one event
// follower per process, so a second model in one process measures something else.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <string>

#include "zuvo/app/status_model.hpp"

#include "resident.hpp"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: halvo-model-probe WORKER\n");
    return 2;
  }
  const long bare = bench::residentKiB();
  QElapsedTimer clock;
  clock.start();
  zuvo::app::StatusModel model(HalvoWorkerAt{QString::fromLocal8Bit(argv[1])});
  auto report = [&] {
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("{\"firstStatusMs\":%.2f,\"bareKiB\":%ld,\"withModelKiB\":%ld,\"problem\":\"%s\"}\n", ms, bare,
                bench::residentKiB(), model.problem().value_or("").toUtf8().constData());
    std::fflush(stdout);
    model.stop();
    app.exit(model.hasStatus() ? 0 : 1);
  };
  if (model.hasStatus()) report();
  QObject::connect(&model, &zuvo::app::StatusModel::statusChanged, &app, report, Qt::SingleShotConnection);
  QTimer::singleShot(30000, &app, report);
  return app.exec();
}
