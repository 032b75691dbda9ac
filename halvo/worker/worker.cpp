#include "halvo/worker/worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "halvo/worker/host.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/base/lock.hpp"
#include "halvo/base/system_calls.hpp"
#include "halvo/worker/state.hpp"

namespace halvo {

namespace {

constexpr Duration kDefaultStateInterval = std::chrono::milliseconds(100);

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

  std::mutex mu;  // guards every envelope write
  std::unique_ptr<EnvelopeWriter> enc;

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
  std::lock_guard lk(impl_->mu);
  // A failed write means the driver has gone; the serving loop sees its input end.
  if (impl_->enc) (void)impl_->enc->write(e);
}

Result<void> Worker::serve() { return serveEnvelopes(); }

Result<void> Worker::serveEnvelopes() {
  if (auto started = startStateEmitter(); !started) return started;
  if (!serve_) {
    // Nothing to read: the program lives on with its state and timers until killed.
    Signal never;
    for (;;) never.wait();
  }

  // Shared with the request tasks, which may outlive the serving loop.
  auto requests = std::make_shared<RequestTable>(NumberZero::NotCancellable);
  TaskQueue tasks(kRequestTaskLimit, opts_.startTask);
  auto read = readRequests(requests, tasks);

  impl_->cancelAll.cancel();
  if (!requests->waitFor(opts_.drainLimit))
    log("a handler did not stop within {}; exiting anyway", formatDuration(opts_.drainLimit));
  if (!read) return fail(wrapErrors("halvo: reading requests: {}", read.error()));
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

// Reads requests until the end of input (nothing) or a read failure.
Result<void> Worker::readRequests(const std::shared_ptr<RequestTable>& requests, TaskQueue& tasks) {
  LineReader lines(*impl_->in, kEnvelopeBufferBytes, kMaxLineBytes);
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) return {};
    auto env = decodeEnvelope(**line);
    if (!env) {
      log("ignoring an unreadable request: {}", env.error());
    } else if (env->kind == kind::kCancel) {
      requests->cancel(env->id);
    } else {
      startRequest(requests, tasks, std::move(*env));
    }
  }
}

void Worker::startRequest(const std::shared_ptr<RequestTable>& requests, TaskQueue& tasks, Envelope env) {
  if (admitRequest(requests, env)) return;
  std::uint64_t id = env.id;
  auto source = requests->begin(id, impl_->cancelAll.token());
  auto started = tasks.submit([self = shared_from_this(), requests, source, env = std::move(env)] {
    self->write(replyEnvelope(env.id, self->runHandler(source->token(), env)));
    requests->end(env.id, source);
  });
  if (!started) {
    auto failure = wrapErrors("halvo: the worker could not start the request: {}", started.error());
    log("{}", failure);
    write(failedReply(id, failure));
    requests->end(id, source);
  }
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

// The handler's outcome; a handler that throws fails with what it threw.
HandlerResult Worker::runHandler(const CancelToken& token, const Envelope& env) {
  try {
    return router_.route(token, env.name, env.payload);
  } catch (...) {
    return panicked(std::current_exception());
  }
}

HandlerResult Worker::panicked(std::exception_ptr thrown) {
  std::string panic = panicText(thrown);
  log("handler panicked: {}", panic);
  return fail(Error(fmt::format("handler panicked: {}", panic)));
}

void Worker::emitState(CancelToken token, Duration interval) {
  Ticker ticker(interval);
  std::string last;
  while (ticker.next(token.done())) {
    std::shared_ptr<StateEncoder> state;
    {
      std::lock_guard lk(impl_->stateMu);
      state = impl_->state;
    }
    if (!state) continue;
    auto text = state->encode();
    if (!text) {
      log("cannot encode the state: {}", text.error());
      continue;
    }
    if (*text == last) continue;
    Envelope event;
    event.kind = kind::kEvent;
    event.payload = *text;
    write(event);
    last = std::move(*text);
  }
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
