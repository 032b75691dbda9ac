#pragma once
// The worker side of halvo: turns a command-line program into a worker that
// serves envelopes on its standard input and output (or on a private pair of
// streams), runs each request in a task of its own (up to kRequestTaskLimit at
// once, the rest waiting their turn; those still waiting when the input ends
// are answered cancelled at once) unless its route is admitted (Router::admit),
// answers each exactly once (a task that runs out of memory with a failure),
// publishes its state as events, and logs on standard error. A request's task
// is the thread that read it, once that has started another to read on.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/request_table.hpp"
#include "halvo/base/task_queue.hpp"
#include "halvo/wire/envelope.hpp"
#include "halvo/worker/flags.hpp"
#include "halvo/worker/router.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

// StateEncoder is what the serving loop's state emitter asks for the state's text.
class StateEncoder {
 public:
  virtual ~StateEncoder() = default;
  virtual Result<std::string> encode() = 0;
};

// How many request tasks run at once; requests beyond it wait for a free task
// in the order they came. Waiting cannot starve the worker: the serving loop
// itself never waits for a task, so cancel lines act at once, also on
// requests still waiting; a request that waits for something slow (the
// administrator's password, a system tool, a bus call, each but the first
// under a time limit) waits for the world outside, never for a later request.
// A client has a handful of requests in flight (the app: at most one password
// prompt, one change at a time, and its reads), so 64 leaves dozens of tasks
// for reads even while every one of those waits. The limit also bounds what a
// flood can take: each task is a thread with its own stack (512 KiB), so 64 of
// them reserve 32 MiB of address space; the worker's other tasks (the state
// emitter, timers) are not counted here.
inline constexpr std::size_t kRequestTaskLimit = 64;

struct WorkerOptions {
  bool json = false;        // -json: write events on standard output even when not serving
  bool quiet = false;       // -quiet: no log on standard error
  std::string version;      // printed by -version ("0.0.0" when empty)
  std::shared_ptr<ByteReader> in;   // with out: serve on these instead of stdin/stdout
  std::shared_ptr<ByteWriter> out;
  Duration stateInterval{0};  // how often the state is compared; <= 0 means 100ms
  std::string lock;           // when set, hold the single-copy lock "worker:" + lock
  bool showVersion = false;   // -version
  // How long the end of input waits for handlers still running.
  Duration drainLimit = std::chrono::seconds(5);
  // Starts the worker's tasks: the state emitter's, and each request's (for a
  // request run by the thread that read it, the task that reads on).
  TaskStarter startTask = halvo::startTask;

  // Registers -json, -quiet and -version (resetting their fields first).
  void registerFlags(FlagSet& flags);
  // With -version: prints the version and a line feed, and ends the process with status 0.
  void printVersionAndExit() const;
};

// Worker is one process's worker runtime. Made by newWorker; lives as long as
// the process. Request tasks share ownership of it, so a task that outlives
// serve() (a handler that ignored its token) never touches a destroyed worker.
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  // Serves until the input ends, then drains running handlers for at most the
  // options' drainLimit. The requests are read on tasks; this thread waits.
  // A worker that does not serve never returns from here.
  Result<void> serve();

  // Unless quiet: the formatted line and a line feed on standard error.
  template <class... A>
  void log(fmt::format_string<A...> f, A&&... args) {
    if (opts_.quiet) return;
    logLine(fmt::format(f, std::forward<A>(args)...));
  }
  void logLine(std::string_view line);
  bool quiet() const { return opts_.quiet; }
  bool serving() const { return serve_; }

  Router& router() { return router_; }
  void setState(std::shared_ptr<StateEncoder> s);

  // Writes one envelope when there is an envelope writer; failures are ignored.
  void write(const Envelope& e);

  ~Worker();

 private:
  friend std::shared_ptr<Worker> newWorker(WorkerOptions opts);
  explicit Worker(WorkerOptions opts);
  Result<void> serveEnvelopes();
  Result<void> startStateEmitter();
  struct Reading;
  // Whether the thread that reads a request may run it, handing the reading on.
  enum class HandOff { Yes, No };
  void readRequests(const std::shared_ptr<Reading>& reading, HandOff handOff);
  bool runRequestHere(const std::shared_ptr<Reading>& reading, Envelope env);
  void startRequest(const std::shared_ptr<Reading>& reading, Envelope env);
  void failToStart(const std::shared_ptr<RequestTable>& requests, std::uint64_t id,
                   const std::shared_ptr<CancelSource>& source, const Error& why);
  TaskQueue::Task requestTask(const std::shared_ptr<RequestTable>& requests, const std::shared_ptr<CancelSource>& source,
                              Envelope env);
  void answer(const CancelToken& token, const Envelope& env);
  void answerCancelled(std::uint64_t id, const CancelToken& token);
  void answerOutOfMemory(std::uint64_t id) noexcept;
  bool admitRequest(const std::shared_ptr<RequestTable>& requests, const Envelope& env);
  HandlerResult runHandler(const CancelToken& token, const Envelope& env);
  HandlerResult panicked(std::exception_ptr thrown);
  void emitState(CancelToken token, Duration interval);
  void emitChange(std::string& last);
  [[noreturn]] void refuse(const Error& e);

  struct Impl;
  WorkerOptions opts_;
  bool serve_ = false;
  bool piped_ = false;
  Router router_;
  std::unique_ptr<Impl> impl_;
};

// newWorker hands over to host mode when HALVO_HOST is set (never returning),
// decides whether to serve, takes the worker lock when asked (refusing every
// request, or exiting with status 3, when another copy holds it).
std::shared_ptr<Worker> newWorker(WorkerOptions opts);

}  // namespace halvo
