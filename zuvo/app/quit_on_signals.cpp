#include "zuvo/app/quit_on_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cerrno>

#include "halvo/base/system_calls.hpp"

namespace zuvo::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The pipe's writing end, for the handler; -1 when none is installed.
std::atomic<int> wakeFd{-1};

void onSignal(int) {
  const int saved = errno;
  const int fd = wakeFd.load();
  const char byte = 1;
  // A full pipe already holds a wake-up. A raw write: a handler may make no
  // failure value (that allocates), and there is no one to tell.
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

halvo::Result<std::unique_ptr<QuitOnSignals>> QuitOnSignals::install(QObject* parent) {
  auto pipe = halvo::makePipe();
  if (!pipe) return halvo::fail(pipe.error());
  if (auto r = halvo::setNonBlocking(pipe->write.get(), "the signal pipe"); !r) return halvo::fail(r.error());
  std::unique_ptr<QuitOnSignals> quit(new QuitOnSignals(std::move(*pipe), parent));
  wakeFd = quit->pipe_.write.get();
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    if (auto r = halvo::setSignalAction(sig, sa); !r) return halvo::fail(r.error());
  }
  return quit;
}

QuitOnSignals::QuitOnSignals(halvo::Pipe pipe, QObject* parent)
    : QObject(parent), pipe_(std::move(pipe)), notifier_(pipe_.read.get(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::woken);
}

QuitOnSignals::~QuitOnSignals() {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // Fails only for a signal number that is not one; ours are.
  for (int sig : kSignals) (void)halvo::setSignalAction(sig, sa);
  wakeFd = -1;
}

void QuitOnSignals::woken() {
  // Only empties the pipe: the wake-up it held is what counts, whatever is left.
  char buf[64];
  (void)!::read(pipe_.read.get(), buf, sizeof buf);
  QCoreApplication::quit();
}

}  // namespace zuvo::app
