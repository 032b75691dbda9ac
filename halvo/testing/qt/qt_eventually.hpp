#pragma once
// Waiting in tests of the Qt layers: like eventually(), but Qt's events keep
// being delivered while the condition is polled, so timers, queued signals and
// coroutines resumed on this thread make progress.

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoroTask>

#include "halvo/testing/eventually.hpp"

namespace halvo::testing {

template <class F>
bool qtEventually(F&& cond, std::chrono::nanoseconds timeout = kPatience) {
  return eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return cond();
      },
      timeout, std::chrono::milliseconds(1));
}

// Runs a coroutine to its end on this thread, delivering Qt's events meanwhile.
template <class T>
T finish(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

}  // namespace halvo::testing
