#pragma once
// The small set of concurrency pieces every part of halvo is built from:
// one-shot signals, cancellation tokens with parent and child, wait groups,
// tickers and one-shot timers, and detached tasks with the starter that runs them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "halvo/base/failures.hpp"

namespace halvo {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// Formats a duration compactly, in the largest unit that fits: "5s", "200ms",
// "1m30s", "1.5µs", "0s".
std::string formatDuration(Duration d);

class Signal;

// Subscription deregisters a callback from a Signal when it is destroyed or reset.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();
  void reset();

 private:
  friend class Signal;
  struct SignalState;
  std::shared_ptr<SignalState> state_;
  std::uint64_t id_ = 0;
};

// Signal is a one-shot event, like a closed channel: once fired it stays fired
// and wakes every waiter. Copies share the same event.
class Signal {
 public:
  Signal();

  // Fires the signal; later calls do nothing. Returns true for the call that fired it.
  bool fire() const;
  bool fired() const;
  void wait() const;
  // True when the signal fired before the time ran out.
  bool waitFor(Duration d) const;
  bool waitUntil(Clock::time_point t) const;

  // Calls fn once when the signal fires: at once on this thread if it already
  // has, else on the firing thread. fn must not block. Dropping the returned
  // Subscription before the signal fires cancels the call.
  [[nodiscard]] Subscription onFire(std::function<void()> fn) const;

  bool operator==(const Signal& o) const { return state_ == o.state_; }

 private:
  friend class Subscription;
  std::shared_ptr<Subscription::SignalState> state_;
};

// Waits until one of the signals fires or the deadline passes. Returns the index
// of a fired signal (the lowest, when several have), or nullopt on time-out.
std::optional<std::size_t> waitAny(std::span<const Signal> watched,
                                   std::optional<Clock::time_point> deadline = std::nullopt);

// CancelToken is the receiving side of a cancellation: it can be tested, waited
// for and asked why it was cancelled. Copies share state. A default token is
// never cancelled.
class CancelToken {
 public:
  CancelToken();

  bool cancelled() const;
  // False for a default token, which nothing can cancel: a caller need not
  // watch it.
  bool cancellable() const;
  // The reason, once cancelled ("context canceled" for a plain cancel).
  std::optional<Error> err() const;
  // Fires when the token is cancelled.
  const Signal& done() const;
  // True when cancelled before the time ran out.
  bool waitFor(Duration d) const { return done().waitFor(d); }

 private:
  friend class CancelSource;
  struct State;
  explicit CancelToken(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

// CancelSource owns a cancellation. A source made from a parent token is
// cancelled with its parent (and never the other way round).
class CancelSource {
 public:
  CancelSource();
  explicit CancelSource(const CancelToken& parent);
  CancelSource(CancelSource&&) noexcept = default;
  CancelSource& operator=(CancelSource&&) noexcept = default;

  CancelToken token() const;
  // Cancels with "context canceled" unless already cancelled.
  void cancel() const;
  void cancel(Error reason) const;

 private:
  std::shared_ptr<CancelToken::State> state_;
  std::shared_ptr<Subscription> parentLink_;
};

// WaitGroup counts running tasks and lets one wait for them to finish.
class WaitGroup {
 public:
  void add(int n = 1);
  void done();
  void wait();
  // True when the count reached zero before the time ran out.
  bool waitFor(Duration d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

// Ticker paces a loop: the first tick comes one interval after construction and
// later ticks keep to the same grid, so work inside the loop does not make it drift.
class Ticker {
 public:
  explicit Ticker(Duration interval);
  // Waits for the next tick. Returns false, at once, when stop fires first.
  bool next(const Signal& stop);

 private:
  Duration interval_;
  Clock::time_point nextTick_;
};

// Timer runs a function once, on a task of its own, after a delay, unless it is
// stopped first. Destroying the timer stops it (it does not wait for a callback
// that is already running).
class Timer {
 public:
  Timer(Duration delay, std::function<void()> fn);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // True when the call stopped the timer before it fired.
  bool stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Starts fn at once on a thread of its own (an idle task thread, or a new one)
// whose stack is 512 KiB: a task keeps nothing large on its stack.
// Fails, naming the call, when no thread can be started; fn is then dropped
// without running. An exception escaping fn ends the process, as an unhandled
// one would; catch inside fn where that matters.
Result<void> startTask(std::function<void()> fn);

// TaskStarter is how a component starts its tasks: startTask in production,
// and anything with the same contract where a caller wants to choose (a test
// that needs a start to fail, say).
using TaskStarter = std::function<Result<void>(std::function<void()>)>;

// Starts fn as startTask does, for callers that cannot go on without it: when
// no thread can be started it throws std::system_error, as std::thread does.
void startTaskOrThrow(std::function<void()> fn);

}  // namespace halvo
