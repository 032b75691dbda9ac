// A small app for the single-copy tests: it yields to a running copy of
// itself or says "running PID", then says "reopened N" for each reopen
// request, until its standard input ends; on any line there it steps aside
// and says "stepped aside".

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include "halvo/client/single_copy.hpp"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  HalvoSingleCopy::yieldToRunningCopy();

  int reopened = 0;
  QObject::connect(HalvoSingleCopy::reopenRequests(), &HalvoReopenRequests::requested, &app, [&] {
    std::printf("reopened %d\n", ++reopened);
    std::fflush(stdout);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      app.quit();
      return;
    }
    HalvoSingleCopy::stepAside();
    std::printf("stepped aside\n");
    std::fflush(stdout);
  });
  std::printf("running %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  return app.exec();
}
