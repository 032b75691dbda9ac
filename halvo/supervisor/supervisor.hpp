#pragma once
// The supervisor side of halvo: runs one worker (a child process, or a worker
// function inside this process), restarts it with back-off, numbers requests
// and matches their replies, and passes events, log lines and run-state
// changes on to its owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/wire/json.hpp"

namespace halvo {

// RunState is the supervisor's run state. Values outside the four read "unknown".
enum class RunState : int { Starting = 0, Running = 1, Restarting = 2, Stopped = 3 };
std::string_view runStateText(RunState s);

// A worker that runs inside this process: it reads request and cancel
// envelopes from `in` until the end of input, writes replies and events to
// `out`, and returns when it has finished.
using WorkerFunction =
    std::function<Result<void>(std::shared_ptr<ByteReader> in, std::shared_ptr<ByteWriter> out)>;

struct SupervisorOptions {
  std::string path;                             // the worker executable
  std::vector<std::string> args;                // arguments after the program name
  std::string dir;                              // the child's working folder; empty: ours
  std::optional<std::vector<std::string>> env;  // nullopt: ours; given (even empty): exactly these
  WorkerFunction serve;                         // when set, run this instead of a child
  // Called for each event, in order and one at a time, on whichever thread
  // reads the worker's output: the run's reader, or a caller that waits alone
  // for its reply and reads it itself.
  std::function<void(std::string_view payload)> onEvent;
  std::function<void(std::string_view line)> onLog;
  std::function<void(RunState)> onStateChange;
  Duration backoff{0};     // first wait before a restart; <= 0 means 200ms
  Duration maxBackoff{0};  // longest wait; <= 0 means 30s
  Duration healthy{0};     // a run this long resets back-off and restarts; <= 0 means 30s
  Duration stopWait{0};    // longest stop() waits for supervision to end; <= 0 means 5s
  Duration killAfter{0};   // a stopped child still running this long after its
                           // input was closed is killed; <= 0 means 3s
  std::string lock;        // single-copy lock key; empty: the worker's absolute path
  bool noLock = false;     // take no lock
};

// Supervisor keeps one worker running for its owner. It holds the single-copy
// lock for its worker from supervise() until stop(); request numbers rise from
// 1 and are never reused, also across restarts, so a late reply from an
// earlier run never reaches a newer caller. Every call ends: with the reply,
// a failure, ErrWorkerNotRunning when the run ends or the supervisor stops, or
// ErrCancelled when the caller's token is cancelled. Callbacks are never called
// with the supervisor's lock held. Dropping the last reference stops it.
class Supervisor {
 public:
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Sends the request `name` with a payload given as JSON text and waits for
  // its reply. The result is the reply's payload as the envelope reader took
  // it from the worker's line (valid, compact JSON text, read no further),
  // empty when the worker answered without one.
  Result<std::string> call(const CancelToken& token, std::string_view name, std::string_view payloadJson);
  // call with a payload that has been checked already: it goes on the line as it is.
  Result<std::string> call(const CancelToken& token, std::string_view name, json::Compacted payload);
  // call with an empty name.
  Result<std::string> request(const CancelToken& token, std::string_view payloadJson);

  // Ends supervision: closes the worker's input (a child is killed killAfter
  // later if it has not ended), waits for the end at most stopWait, and
  // releases the lock.
  void stop();

  // The failure that kept supervision from starting (the lock was taken).
  std::optional<Error> err() const;
  RunState state() const;
  // Ends of the worker since the last healthy run, counting the latest.
  std::int64_t restarts() const;
  // The payload of the last event read; empty before the first.
  std::string latest() const;

 private:
  struct Impl;
  friend std::shared_ptr<Supervisor> supervise(SupervisorOptions opts);
  explicit Supervisor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Applies the defaults, takes the lock (unless noLock, or when only `serve` is
// given), and starts supervision. When the lock is taken by another holder the
// supervisor comes back stopped, with err() set and no task started.
std::shared_ptr<Supervisor> supervise(SupervisorOptions opts);

}  // namespace halvo

template <>
struct fmt::formatter<halvo::RunState> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(halvo::RunState s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(halvo::runStateText(s), ctx);
  }
};
