// zuvo-steps: starts the keep-awake worker through the wrapper, as the app
// does, and keeps running until it is told to quit. With HALVO_TEST set, the
// start hands the worker to the steps player, which plays its file against
// it; so tests drive the player end to end without the app's windows.
//
// Command line: zuvo-steps WORKER [ARGUMENT...]
// Ends on SIGTERM or SIGINT: stops the worker and exits with 0. Exits with 1
// when the worker cannot be started or the signals cannot be taken, and with
// 2 without a worker path.

#include <signal.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <thread>

#include "halvo/client/halvo.hpp"

namespace {

void complain(const QString& text) { std::fprintf(stderr, "zuvo-steps: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread exists, so every thread inherits the block and
  // only the waiter below, through sigwait, ever takes these signals.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGINT);
  if (const int error = pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr); error != 0) {
    complain(QStringLiteral("pthread_sigmask: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    return 1;
  }

  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.isEmpty()) {
    complain(QStringLiteral("usage: zuvo-steps WORKER [ARGUMENT...]"));
    return 2;
  }
  const auto halvo = Halvo::start(arguments.first(), arguments.mid(1));
  if (!halvo) {
    complain(halvo.error().description());
    return 1;
  }

  std::thread waiter([&quitSignals] {
    int signal = 0;
    (void)sigwait(&quitSignals, &signal);  // fails only for an invalid set
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int code = app.exec();
  waiter.join();  // the loop ends only through the waiter's quit
  halvo->stop();
  return code;
}
