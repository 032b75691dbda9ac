#pragma once
// QuitOnSignals ends the app on SIGTERM and SIGINT the way its Quit button
// does: the signal handler only writes a byte to a pipe, and the UI thread,
// woken by it, calls QCoreApplication::quit(). Whatever the app does on its
// way out (stopping its worker first) therefore runs for a signal too.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace zuvo::app {

class QuitOnSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; one object per process. Fails naming the call.
  static halvo::Result<std::unique_ptr<QuitOnSignals>> install(QObject* parent = nullptr);
  ~QuitOnSignals() override;

 private:
  QuitOnSignals(halvo::Pipe pipe, QObject* parent);
  void woken();

  halvo::Pipe pipe_;
  QSocketNotifier notifier_;
};

}  // namespace zuvo::app
