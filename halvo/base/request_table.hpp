#pragma once
// RequestTable: the requests in flight, by number, so that a cancellation can
// reach the one it names and the end of input can wait for all of them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "halvo/base/concurrency.hpp"

namespace halvo {

// Whether a request numbered 0 can be cancelled by number: a worker's
// unnumbered requests cannot, while a host and the bridge treat 0 as any other.
enum class NumberZero { NotCancellable, Cancellable };

// RequestTable guarantees that a request's end removes only its own entry (a
// later request may have taken the number over) and that every begun request
// is counted until it ends. Its lock is held for lookups, inserts and removals
// only, never while cancelling.
class RequestTable {
 public:
  explicit RequestTable(NumberZero zero = NumberZero::Cancellable) : zero_(zero) {}

  // A request numbered id begins: its cancellation is registered under id
  // (replacing an earlier entry) and it counts as running.
  std::shared_ptr<CancelSource> begin(std::uint64_t id);
  // The same, with a cancellation that is also cancelled with parent.
  std::shared_ptr<CancelSource> begin(std::uint64_t id, const CancelToken& parent);
  // Cancels the request registered under id, if there is one.
  void cancel(std::uint64_t id);
  // The request ends: its entry goes if it is still its own, its token is
  // cancelled, and it no longer counts as running.
  void end(std::uint64_t id, const std::shared_ptr<CancelSource>& source);

  // Waits until no begun request is running.
  void wait() { running_.wait(); }
  // True when none was running any more before the time ran out.
  bool waitFor(Duration limit) { return running_.waitFor(limit); }

 private:
  std::shared_ptr<CancelSource> add(std::uint64_t id, std::shared_ptr<CancelSource> source);

  NumberZero zero_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<CancelSource>> cancels_;
  WaitGroup running_;
};

}  // namespace halvo
