#pragma once
// HalvoEventStream delivers the worker's state events, in order, on the thread
// it was made on, and the end of a run among them: after runEnded no state
// holds until the next event. Events that came between two waits arrive as
// the latest of them only, and the latest that came while no stream lived
// arrives first. Destroying the stream stops it; streams beside it, or made
// after it, miss nothing for it.

#include <QJsonValue>
#include <QObject>

#include <memory>

class HalvoEventStream : public QObject {
  Q_OBJECT
 public:
  ~HalvoEventStream() override;

 signals:
  // A state event's payload.
  void event(const QJsonValue& payload);
  // The run that sent the last event has ended; the next event is a new run's.
  void runEnded();

 private:
  friend class Halvo;
  struct Shared;
  explicit HalvoEventStream(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};
