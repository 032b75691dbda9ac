#pragma once
// EventFanOut is the one loop in a process that waits for the bridge's state
// events, and hands each to every stream that lives when it comes. The bridge
// keeps a single "last returned" mark per process, so two loops would split
// the events between them, and a loop left over from a stream that has gone
// would take the next event from the stream that came after it. An event that
// comes while no stream lives is kept, as the latest of its time, for the next
// stream, as the bridge keeps those that come while nobody waits.

#include <QMutex>

#include <functional>
#include <optional>
#include <vector>

#include "halvo/client/json_value.hpp"

class EventFanOut {
 public:
  // Takes an event's payload (nothing for the end of a run); false once its
  // stream has gone, which drops it.
  using Sink = std::function<bool(const HalvoPayload&)>;

  static EventFanOut& instance();

  // From now on `sink` takes every event; first, the one kept, if any. The
  // loop starts with the first sink.
  void add(Sink sink);

 private:
  EventFanOut() = default;
  void follow();
  // To every sink, under the lock; kept when no sink lives to take it.
  void handOut(const HalvoPayload& payload);

  QMutex lock_;  // for all below
  std::vector<Sink> sinks_;
  std::optional<HalvoPayload> kept_;
  bool following_ = false;
};
