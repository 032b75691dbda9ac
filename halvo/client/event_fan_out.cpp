#include "halvo/client/internal/event_fan_out.hpp"

#include <QThreadPool>

#include <algorithm>
#include <utility>

#include "halvo/bridge/halvo.h"
#include "halvo/client/internal/unwrap.hpp"

namespace {

// Lives as long as the process: its thread blocks in the bridge's wait,
// which nothing ends but an event, and must never hold up the process's end.
QThreadPool& eventQueue() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setObjectName(QStringLiteral("halvo.events"));
    p->setMaxThreadCount(1);
    p->setExpiryTimeout(-1);
    p->setThreadPriority(QThread::LowPriority);
    return p;
  }();
  return *pool;
}

}  // namespace

EventFanOut& EventFanOut::instance() {
  static auto* fanOut = new EventFanOut;  // never destroyed, as its thread never ends
  return *fanOut;
}

void EventFanOut::add(Sink sink) {
  QMutexLocker locked(&lock_);
  sinks_.push_back(std::move(sink));
  // Kept only while no stream lived: the new one is the only one to take it.
  if (kept_) handOut(*std::exchange(kept_, std::nullopt));
  if (!following_) {
    following_ = true;
    eventQueue().start([this] { follow(); });
  }
}

void EventFanOut::follow() {
  for (;;) {
    auto payload = unwrapPayload(HalvoWaitForEvent());
    if (!payload) continue;
    QMutexLocker locked(&lock_);
    handOut(*payload);
  }
}

void EventFanOut::handOut(const HalvoPayload& payload) {
  std::erase_if(sinks_, [&](const Sink& sink) { return !sink(payload); });
  if (sinks_.empty()) kept_ = payload;
}
