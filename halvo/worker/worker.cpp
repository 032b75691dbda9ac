#include "halvo/worker/worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "halvo/worker/host.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/base/lock.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/system_calls.hpp"
#include "halvo/worker/state.hpp"

namespace halvo {

namespace {

constexpr Duration kDefaultStateInterval = std::chrono::milliseconds(100);

// The malloc arenas a worker keeps: the main one and one more. glibc would
// add an arena for each task it finds contending, up to eight per core, each
// reserving 64 MiB of address space, so a burst of requests took hundreds of
// megabytes before a handler did anything. Request tasks mostly wait (for the
// state's lock, a tool, the user) and allocate little, so two arenas give them
// no contention worth the space.
constexpr int kMallocArenas = 2;

// What a worker sets up before any task starts: the arenas (so that none is
// made beyond the limit; should the allocator refuse, the worker still runs,
// only with more address space), and the reason every request's end cancels
// its token with, made now because a task out of memory must still end its
// request without allocating.
void prepareRequestTasks() {
  (void)platform::limitMallocArenas(kMallocArenas);
  (void)ErrTokenCancelled();
}

// The failure of a request whose task ran out of memory, and its log line.
constexpr std::string_view kOutOfMemory = "halvo: the worker ran out of memory for this request";
constexpr std::string_view kOutOfMemoryLog = "a request ran out of memory\n";

// The line (line feed included) of failedReply(id, Error(kOutOfMemory)), made
// in `buf` without allocating: the reply of a task that cannot allocate.
std::string_view outOfMemoryReplyLine(std::uint64_t id, std::array<char, 128>& buf) {
  static_assert(kOutOfMemory.size() + 60 <= std::tuple_size_v<std::remove_reference_t<decltype(buf)>>,
                "room for the rest of the line and the longest number");
  char* p = buf.data();
  auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
  put(R"({"t":"reply",)");
  if (id != 0) {
    put(R"("id":)");
    p = std::to_chars(p, buf.data() + buf.size(), id).ptr;
    put(",");
  }
  put(R"("e":")");
  put(kOutOfMemory);
  put(R"(","c":"failed"})""\n");
  return {buf.data(), static_cast<std::size_t>(p - buf.data())};
}

// The one reply to a request, from what its handler returned. A result is
// compacted on the way, which also proves it is a single JSON value that can
// travel on one line.
Envelope replyEnvelope(std::uint64_t id, const HandlerResult& outcome) {
  Envelope e;
  e.kind = kind::kReply;
  e.id = id;
  if (!outcome) {
    if (outcome.error().is(ErrCancelled())) return failedReply(id, outcome.error());
    e.error = outcome.error().text();
    return e;
  }
  if (*outcome && !(*outcome)->empty()) {
    if (auto text = json::compact(**outcome)) {
      e.payload = std::move(*text);
    } else {
      e.error = fmt::format("cannot encode reply: {}", text.error());
    }
  }
  return e;
}

std::string panicText(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// ---- options ----

void WorkerOptions::registerFlags(FlagSet& flags) {
  json = false;
  quiet = false;
  showVersion = false;
  flags.boolFlag("json", &json, "emit the event stream as JSON on stdout");
  flags.boolFlag("quiet", &quiet, "suppress the log on stderr");
  flags.boolFlag("version", &showVersion, "print the version and exit");
}

void WorkerOptions::printVersionAndExit() const {
  if (!showVersion) return;
  std::string line = (version.empty() ? "0.0.0" : version) + "\n";
  std::fputs(line.c_str(), stdout);
  exitProcess(0);
}

// ---- the worker ----

struct Worker::Impl {
  CancelSource cancelAll;  // worker-wide; every request's token is derived from it
  std::shared_ptr<ByteReader> in;
  std::shared_ptr<ByteWriter> out;

  std::unique_ptr<EnvelopeWriter> enc;  // set once, at construction; writes from any thread

  std::mutex stateMu;
  std::shared_ptr<StateEncoder> state;

  LockFile lock;  // held for the life of the process
};

Worker::Worker(WorkerOptions opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {
  piped_ = opts_.in && opts_.out;
  const char* serveVar = std::getenv("HALVO_SERVE");
  serve_ = piped_ || (serveVar && *serveVar);

  if (piped_) {
    impl_->in = opts_.in;
    impl_->out = opts_.out;
  } else {
    impl_->in = FdReader::borrow(STDIN_FILENO);
    impl_->out = FdWriter::borrow(STDOUT_FILENO);
    if (serve_) {
      // Envelopes keep the standard output the process started with; anything
      // else printed later lands on standard error, so a stray print can never
      // corrupt the envelope stream.
      std::fflush(stdout);
      // Without a copy (no descriptor left) envelopes stay where prints go.
      if (auto envelopes = duplicateFd(STDOUT_FILENO, 3, "standard output")) {
        impl_->out = std::make_shared<FdWriter>(std::move(*envelopes));
        // Fails only when standard error is closed, and then there is no log to tell.
        (void)duplicateOnto(STDERR_FILENO, STDOUT_FILENO, "standard output");
      }
    }
  }
  if (serve_ || opts_.json) impl_->enc = std::make_unique<EnvelopeWriter>(impl_->out);
}

Worker::~Worker() = default;

std::shared_ptr<Worker> newWorker(WorkerOptions opts) {
  prepareRequestTasks();
  if (hosting()) host();
  auto w = std::shared_ptr<Worker>(new Worker(std::move(opts)));
  if (!w->opts_.lock.empty()) {
    auto lock = takeLock("worker:" + w->opts_.lock);
    if (!lock) {
      if (w->serve_)
        w->refuse(wrapErrors("another copy of this worker is running, on its own or for another copy of the app: {}",
                        lock.error()));
      // Not silenced by -quiet: the program cannot run at all.
      std::string line = fmt::format("another copy of this worker is running, on its own or for its app: {}\n",
                                     lock.error());
      (void)writeAll(STDERR_FILENO, line);  // the log itself: nowhere else to tell
      exitProcess(3);
    }
    w->impl_->lock = std::move(*lock);
  }
  return w;
}

void Worker::logLine(std::string_view line) {
  if (opts_.quiet) return;
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s.push_back('\n');
  // One write, so concurrent log lines stay whole. A log that cannot be
  // written has nowhere else to tell.
  (void)writeAll(STDERR_FILENO, s);
}

void Worker::setState(std::shared_ptr<StateEncoder> s) {
  std::lock_guard lk(impl_->stateMu);
  impl_->state = std::move(s);
}

void Worker::write(const Envelope& e) {
  // A failed write means the driver has gone; the serving loop sees its input end.
  if (impl_->enc) (void)impl_->enc->write(e);
}

Result<void> Worker::serve() { return serveEnvelopes(); }

// What the reading of requests shares among the threads it passes through: the
// one that reads holds it alone, and hands it on only by starting a task that
// reads on, so one read follows the other.
struct Worker::Reading {
  Reading(ByteReader& in, std::shared_ptr<RequestTable> table, TaskQueue queue)
      : lines(in, kEnvelopeBufferBytes, kMaxLineBytes), requests(std::move(table)), tasks(std::move(queue)) {}

  // The input has ended: with nothing at the end of file, else the read failure.
  void finish(Result<void> r) {
    {
      std::lock_guard lk(mu);
      result = std::move(r);
    }
    ended.fire();
  }

  LineReader lines;
  std::shared_ptr<RequestTable> requests;  // shared with the request tasks, which may outlive the loop
  TaskQueue tasks;
  Signal ended;
  std::mutex mu;
  Result<void> result;
};

// Requests are read on a task rather than on the caller's thread: the thread
// that reads a request runs it, once it has started a task that reads on, so
// no thread waits to be woken for a request that the reading thread holds.
// The caller's thread waits for the end of input and then drains. Should no
// task start for the reading, the caller's thread reads, handing each request
// to a task of its own.
Result<void> Worker::serveEnvelopes() {
  if (auto started = startStateEmitter(); !started) return started;
  if (!serve_) {
    // Nothing to read: the program lives on with its state and timers until killed.
    Signal never;
    for (;;) never.wait();
  }

  auto reading = std::make_shared<Reading>(*impl_->in, std::make_shared<RequestTable>(NumberZero::NotCancellable),
                                           TaskQueue(kRequestTaskLimit, opts_.startTask));
  if (!startTask([self = shared_from_this(), reading] { self->readRequests(reading, HandOff::Yes); }))
    readRequests(reading, HandOff::No);
  reading->ended.wait();

  impl_->cancelAll.cancel();
  // Requests still waiting for a task are answered now, not after those
  // running, which may take their time to stop.
  reading->tasks.dropWaiting();
  if (!reading->requests->waitFor(opts_.drainLimit))
    log("a handler did not stop within {}; exiting anyway", formatDuration(opts_.drainLimit));
  std::lock_guard lk(reading->mu);
  if (!reading->result) return fail(wrapErrors("halvo: reading requests: {}", reading->result.error()));
  return {};
}

Result<void> Worker::startStateEmitter() {
  {
    std::lock_guard lk(impl_->stateMu);
    if (!impl_->state) return {};
  }
  Duration interval = opts_.stateInterval > Duration::zero() ? opts_.stateInterval : kDefaultStateInterval;
  auto started = opts_.startTask(
      [self = shared_from_this(), token = impl_->cancelAll.token(), interval] { self->emitState(token, interval); });
  if (!started) return fail(wrapErrors("halvo: starting the state emitter: {}", started.error()));
  return {};
}

// Reads requests until the end of input, or until this thread has handed the
// reading on to run a request itself.
void Worker::readRequests(const std::shared_ptr<Reading>& reading, HandOff handOff) {
  for (;;) {
    auto line = reading->lines.next();
    if (!line) return reading->finish(fail(line.error()));
    if (!*line) return reading->finish({});
    auto env = decodeEnvelope(**line);
    if (!env) {
      log("ignoring an unreadable request: {}", env.error());
    } else if (env->kind == kind::kCancel) {
      reading->requests->cancel(env->id);
    } else if (admitRequest(reading->requests, *env)) {
    } else if (handOff == HandOff::No) {
      startRequest(reading, std::move(*env));
    } else if (runRequestHere(reading, std::move(*env))) {
      return;
    }
  }
}

// Runs the request on this thread once a task reads on; true when it ran
// here, false when it waits for a task (all are busy) or has been answered
// with the failure to start one, and this thread reads on.
bool Worker::runRequestHere(const std::shared_ptr<Reading>& reading, Envelope env) {
  std::uint64_t id = env.id;
  auto source = reading->requests->begin(id, impl_->cancelAll.token());
  auto readOn = [&]() -> Result<void> {
    return opts_.startTask([self = shared_from_this(), reading] { self->readRequests(reading, HandOff::Yes); });
  };
  auto placed = reading->tasks.runHere(requestTask(reading->requests, source, std::move(env)), readOn);
  if (!placed) {
    failToStart(reading->requests, id, source, placed.error());
    return false;
  }
  return *placed == TaskQueue::Placed::RanHere;
}

void Worker::startRequest(const std::shared_ptr<Reading>& reading, Envelope env) {
  std::uint64_t id = env.id;
  auto source = reading->requests->begin(id, impl_->cancelAll.token());
  auto started = reading->tasks.submit(requestTask(reading->requests, source, std::move(env)));
  if (!started) failToStart(reading->requests, id, source, started.error());
}

// Answers a request for which no task could start, and ends it.
void Worker::failToStart(const std::shared_ptr<RequestTable>& requests, std::uint64_t id,
                         const std::shared_ptr<CancelSource>& source, const Error& why) {
  auto failure = wrapErrors("halvo: the worker could not start the request: {}", why);
  log("{}", failure);
  write(failedReply(id, failure));
  requests->end(id, source);
}

// A request whose route is admitted goes to its handler here, on the reading
// thread, so handlers see such requests in the order they arrived; true when
// it did. Its token and its entry in the request table last until its one
// reply, as a request's in a task does.
bool Worker::admitRequest(const std::shared_ptr<RequestTable>& requests, const Envelope& env) {
  AdmittedHandler fn = router_.admitted(env.name);
  if (!fn) return false;
  auto source = requests->begin(env.id, impl_->cancelAll.token());
  auto once = std::make_shared<std::once_flag>();
  Reply reply = [self = shared_from_this(), requests, source, id = env.id, once](HandlerResult outcome) {
    std::call_once(*once, [&] {
      self->write(replyEnvelope(id, outcome));
      requests->end(id, source);
    });
  };
  try {
    fn(source->token(), env.payload, reply);
  } catch (...) {
    reply(panicked(std::current_exception()));
  }
  return true;
}

// A request's task: it runs the handler and answers; dropped while it waits,
// it answers cancelled. Either way the request ends.
TaskQueue::Task Worker::requestTask(const std::shared_ptr<RequestTable>& requests,
                                    const std::shared_ptr<CancelSource>& source, Envelope env) {
  std::uint64_t id = env.id;
  return {
      .run = [self = shared_from_this(), requests, source, env = std::move(env)] {
        self->answer(source->token(), env);
        requests->end(env.id, source);
      },
      .drop = [self = shared_from_this(), requests, source, id] {
        self->answerCancelled(id, source->token());
        requests->end(id, source);
      },
  };
}

// Runs the request's handler and writes its reply. Memory that runs out,
// in the handler or in making the reply, is answered with a failure.
void Worker::answer(const CancelToken& token, const Envelope& env) {
  try {
    write(replyEnvelope(env.id, runHandler(token, env)));
  } catch (const std::bad_alloc&) {
    answerOutOfMemory(env.id);
  }
}

// The reply of a request that never ran: the failure its token reports
// ("context canceled" once the input has ended), as a handler that heeds its
// token answers.
void Worker::answerCancelled(std::uint64_t id, const CancelToken& token) {
  write(replyEnvelope(id, fail(token.err().value_or(ErrTokenCancelled()))));
}

// The failure reply and log line of a task that cannot allocate, both made on
// the stack and written straight to their descriptors. Should even that fail,
// the driver has gone or the failure's own text cannot be allocated; the
// request then ends unanswered, as any does whose driver went away, and the
// worker goes on.
void Worker::answerOutOfMemory(std::uint64_t id) noexcept {
  try {
    std::array<char, 128> buf;
    std::string_view line = outOfMemoryReplyLine(id, buf);
    if (impl_->enc) (void)impl_->enc->writeLine(line);  // failing, the driver has gone
    if (!opts_.quiet) (void)writeAll(STDERR_FILENO, kOutOfMemoryLog);  // the log itself: nowhere else to tell
  } catch (...) {  // NOLINT: nothing is left to answer with
  }
}

// The handler's outcome; a handler that throws fails with what it threw.
// Running out of memory is left to answer(): saying what was thrown allocates.
HandlerResult Worker::runHandler(const CancelToken& token, const Envelope& env) {
  try {
    return router_.route(token, env.name, env.payload);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return panicked(std::current_exception());
  }
}

HandlerResult Worker::panicked(std::exception_ptr thrown) {
  std::string panic = panicText(thrown);
  log("handler panicked: {}", panic);
  return fail(Error(fmt::format("handler panicked: {}", panic)));
}

// A tick that cannot allocate is skipped (the next one compares again): a
// burst that takes the memory for a moment must not end the process here.
void Worker::emitState(CancelToken token, Duration interval) {
  Ticker ticker(interval);
  std::string last;
  while (ticker.next(token.done())) {
    try {
      emitChange(last);
    } catch (const std::bad_alloc&) {  // NOLINT: skipped, as above
    }
  }
}

// Writes the state as an event when its text differs from `last`, the text
// written before.
void Worker::emitChange(std::string& last) {
  std::shared_ptr<StateEncoder> state;
  {
    std::lock_guard lk(impl_->stateMu);
    state = impl_->state;
  }
  if (!state) return;
  auto text = state->encode();
  if (!text) {
    log("cannot encode the state: {}", text.error());
    return;
  }
  if (*text == last) return;
  Envelope event;
  event.kind = kind::kEvent;
  event.payload = *text;
  write(event);
  last = std::move(*text);
}

void Worker::refuse(const Error& e) {
  LineReader lines(*impl_->in, kEnvelopeBufferBytes, kMaxLineBytes);
  for (;;) {
    auto line = lines.next();
    if (!line || !*line) break;
    auto env = decodeEnvelope(**line);
    if (!env) continue;
    write(failedReply(env->id, e));
  }
  exitProcess(0);
}

}  // namespace halvo
