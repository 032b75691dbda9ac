#include "halvo/supervisor/supervisor.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "halvo/wire/envelope.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/base/lock.hpp"
#include "halvo/base/memory_pipe.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/system_calls.hpp"
#include "halvo/base/wakeup.hpp"

extern char** environ;

namespace halvo {

using namespace std::chrono_literals;

std::string_view runStateText(RunState s) {
  switch (s) {
    case RunState::Starting: return "starting";
    case RunState::Running: return "running";
    case RunState::Restarting: return "restarting";
    case RunState::Stopped: return "stopped";
  }
  return "unknown";
}

namespace {

constexpr Duration kDefaultBackoff = 200ms;
constexpr Duration kDefaultMaxBackoff = 30s;
constexpr Duration kDefaultHealthy = 30s;
constexpr Duration kDefaultStopWait = 5s;
constexpr Duration kDefaultKillAfter = 3s;

// Writing to a worker that has just died must fail with EPIPE, not end the host
// process: the owner of a supervisor (an app, a host) has no say over when its
// worker dies. Only the default disposition is changed, so a program that
// installed its own handler keeps it; children start with defaults again
// (Child::spawn resets every disposition).
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto old = signalAction(SIGPIPE);
    if (!old || (old->sa_flags & SA_SIGINFO) || old->sa_handler != SIG_DFL) return;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    (void)setSignalAction(SIGPIPE, ign);  // fails only for a number that is no signal
  });
}

std::string lockKey(const SupervisorOptions& o) {
  if (!o.lock.empty()) return o.lock;
  std::error_code ec;
  auto abs = std::filesystem::absolute(o.path, ec);
  if (ec) return o.path;
  std::string key = abs.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::vector<std::string> childEnv(const std::optional<std::vector<std::string>>& given) {
  std::vector<std::string> env;
  if (given) {
    env = *given;
  } else {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  // The last entry for a name wins for us; getenv in the child would take the first.
  std::erase_if(env, [](const std::string& v) { return v.starts_with("HALVO_SERVE="); });
  env.emplace_back("HALVO_SERVE=1");
  return env;
}

// Reads what is left of a stream, so that its writer never blocks on it.
void drain(ByteReader& in) {
  char buf[8192];
  for (;;) {
    auto n = in.read(buf, sizeof buf);
    if (!n || *n == 0) return;
  }
}

// What one run shares with its tasks.
struct Run {
  Signal ended;    // the worker has ended
  WaitGroup tasks; // the run's readers and watcher
};

// Stops a child run when supervision stops: waits for the run to end or for
// stop, and on stop closes the worker's input, killing it if it has not ended
// killAfter later.
void stopChildOnStop(const Run& run, const Signal& stop, FdWriter& input, const std::shared_ptr<Child>& child,
                     Duration killAfter) {
  const Signal which[] = {run.ended, stop};
  if (waitAny(which) == 1 && !run.ended.fired()) {
    // Closing the input tells the worker to finish. A request write stuck on a
    // full pipe would hold the close up, so the kill is armed first.
    Timer killer(killAfter, [child] { child->kill(SIGKILL); });
    input.close();
    if (!run.ended.waitFor(killAfter)) child->kill(SIGKILL);
  }
}

// What a worker function returned, handed from its task to the run.
struct Outcome {
  std::mutex mu;
  Result<void> result;
  Signal ready;
};

// Calls a worker function; a throw becomes its failure.
Result<void> callWorkerFunction(const WorkerFunction& fn, std::shared_ptr<ByteReader> in,
                                std::shared_ptr<ByteWriter> out) {
  try {
    return fn(std::move(in), std::move(out));
  } catch (const std::exception& e) {
    return fail(formatError("halvo: the worker function threw: {}", e.what()));
  } catch (...) {
    return fail(Error("halvo: the worker function threw"));
  }
}

// Runs a worker function on a task of its own. Its output is closed when it
// returns, so that the reader sees the end; the outcome is ready then too.
std::shared_ptr<Outcome> serveOnTask(const WorkerFunction& fn, std::shared_ptr<ByteReader> in,
                                     std::shared_ptr<ByteWriter> out) {
  auto outcome = std::make_shared<Outcome>();
  startTaskOrThrow([fn, in, out, outcome] {
    Result<void> r = callWorkerFunction(fn, in, out);
    out->close();
    {
      std::lock_guard lk(outcome->mu);
      outcome->result = std::move(r);
    }
    outcome->ready.fire();
  });
  return outcome;
}

// Wake is what a caller that reads its own reply waits on beside the output:
// a pipe that the reply, a cancellation or a stop pokes. The pokes hold it,
// so a late one never reaches a descriptor that has been closed and reused;
// it only wakes the next caller to use it for nothing.
class Wake {
 public:
  static Result<std::shared_ptr<Wake>> make() {
    auto pipe = makePipe();
    if (!pipe) return fail(pipe.error());
    if (auto r = setNonBlocking(pipe->read.get(), "wake"); !r) return fail(r.error());
    if (auto r = setNonBlocking(pipe->write.get(), "wake"); !r) return fail(r.error());
    return std::shared_ptr<Wake>(new Wake(std::move(*pipe)));
  }
  int fd() const { return pipe_.read.get(); }
  // Never blocks: a pipe that is full wakes its reader all the same.
  void poke() const {
    char one = 1;
    (void)::write(pipe_.write.get(), &one, 1);  // fails only when full
  }
  void clear() const {
    char buf[64];
    while (::read(pipe_.read.get(), buf, sizeof buf) > 0) {
    }
  }

 private:
  explicit Wake(Pipe pipe) : pipe_(std::move(pipe)) {}
  Pipe pipe_;
};

// ReplySlot is one request's reply and its caller's wait. It receives at most
// one envelope, and wakes its caller for it, for the end of the run without
// one, for a stop and for the caller's cancellation, whichever comes first. A
// caller that reads its own reply waits in poll rather than here: while it
// does, a wake from another thread pokes its Wake too.
class ReplySlot {
 public:
  void deliver(Envelope e) {
    std::unique_lock lk(mu_);
    reply_ = std::move(e);
    wakeLocked(lk);
  }
  void wake() {
    std::unique_lock lk(mu_);
    wakeLocked(lk);
  }
  bool woken() const { return marked_.load(std::memory_order_acquire); }
  void wait() { woken_.wait(); }
  std::optional<Envelope> take() {
    std::lock_guard lk(mu_);
    return std::move(reply_);
  }
  // From now until the matching call with null, wakes from other threads
  // poke w as well: the calling thread waits in poll meanwhile.
  void pokeWhileReading(std::shared_ptr<Wake> w) {
    std::lock_guard lk(mu_);
    poke_ = std::move(w);
    reader_ = std::this_thread::get_id();
  }

 private:
  // Marked under the lock: a caller that reads its own reply hands its wake
  // over under it too, so either it is poked or it finds the slot woken. The
  // wake itself comes after the lock, which the woken caller takes next.
  void wakeLocked(std::unique_lock<std::mutex>& lk) {
    std::shared_ptr<Wake> poke = poke_ && reader_ != std::this_thread::get_id() ? poke_ : nullptr;
    marked_.store(true, std::memory_order_release);
    lk.unlock();
    woken_.set();
    if (poke) poke->poke();
  }

  std::mutex mu_;  // for reply_ and poke_
  std::optional<Envelope> reply_;
  std::shared_ptr<Wake> poke_;
  std::thread::id reader_;
  std::atomic<bool> marked_ = false;  // woken, or about to be
  Wakeup woken_;
};

// Output is a child run's output as its reader task and its callers share it.
// A caller that waits alone for its reply reads the output itself, so no
// thread has to be woken to hand the reply over; meanwhile the reader task
// stands aside, and it reads whenever no caller does. Whoever reads holds the
// output alone, for one read and the lines it completes, and reads only what
// is there, so that holding it never waits for the worker.
class Output {
 public:
  using LineFn = std::function<void(std::string_view)>;
  Output(UniqueFd fd, LineFn onLine, std::function<void()> onBroken)
      : fd_(fd.get()), in_(std::move(fd)), lines_(in_, kEnvelopeBufferBytes),
        onLine_(std::move(onLine)), onBroken_(std::move(onBroken)),
        reads_(setNonBlocking(fd_, "the worker's output") ? Reads::WithoutBlocking : Reads::AfterALook) {}

  int fd() const { return fd_; }

  // The reader task's loop: reads while no caller does, until the output ends.
  void serve() {
    for (;;) {
      {
        std::unique_lock lk(mu_);
        changed_.wait(lk, [&] { return callers_ == 0 || ended_; });
        if (ended_) return;
      }
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (!waitReadable({&p, 1})) return broken();
      {
        std::lock_guard lk(mu_);
        if (callers_ > 0) continue;  // the caller reading takes it
      }
      readReady();
    }
  }

  // A caller begins and ends reading its own reply.
  void join() {
    std::lock_guard lk(mu_);
    callers_++;
  }
  void leave() {
    {
      std::lock_guard lk(mu_);
      callers_--;
    }
    changed_.notify_all();
  }
  bool ended() const {
    std::lock_guard lk(mu_);
    return ended_;
  }

  // Reads what the output holds now and passes on every line it completes;
  // waits while another thread does so.
  void readReady() {
    {
      std::unique_lock lk(mu_);
      changed_.wait(lk, [&] { return !reading_ || ended_; });
      if (ended_) return;
      reading_ = true;
    }
    bool ended = false;
    if (reads_ == Reads::WithoutBlocking || readableNow(fd_)) {
      auto more = lines_.readOnce();
      ended = !more || !*more;
      for (;;) {
        auto line = lines_.nextBuffered();
        if (!line || !*line) break;
        onLine_(**line);
      }
      if (!more) onBroken_();
    }
    {
      std::lock_guard lk(mu_);
      reading_ = false;
      ended_ = ended_ || ended;
    }
    changed_.notify_all();
  }

 private:
  void broken() {
    onBroken_();
    {
      std::lock_guard lk(mu_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  const int fd_;
  FdReader in_;
  LineReader lines_;  // held by whoever reads (reading_)
  LineFn onLine_;
  std::function<void()> onBroken_;
  // How a read is kept from waiting for the worker: by the descriptor itself,
  // or, should it not take that, by a look first.
  enum class Reads { WithoutBlocking, AfterALook };
  const Reads reads_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  int callers_ = 0;       // callers reading their own replies
  bool reading_ = false;  // a thread holds lines_
  bool ended_ = false;    // the output has ended, or can no longer be read
};

}  // namespace

struct Supervisor::Impl : std::enable_shared_from_this<Supervisor::Impl> {
  SupervisorOptions opts;

  mutable std::mutex mu;
  RunState state = RunState::Starting;
  std::shared_ptr<ByteWriter> stdinW;  // the worker's input, between start and end of a run
  std::shared_ptr<EnvelopeWriter> enc;
  std::shared_ptr<Output> output;  // a child run's output, between start and end of the run
  std::vector<std::shared_ptr<Wake>> spareWakes;  // kept for the next caller that reads its own reply
  std::uint64_t nextId = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  std::string latest;
  std::shared_ptr<Child> cmd;
  std::int64_t restarts = 0;
  LockFile lock;
  std::optional<Error> startErr;

  Signal stop;  // fired once by Supervisor::stop
  Signal done;  // fired when supervision has ended

  void setState(RunState s) {
    {
      std::lock_guard lk(mu);
      state = s;
    }
    if (opts.onStateChange) opts.onStateChange(s);
  }

  void forget(std::uint64_t id) {
    std::lock_guard lk(mu);
    pending.erase(id);
  }

  void supervise();
  Result<void> runChild();
  Result<void> runInProcess();
  // The steps of a run.
  Result<std::shared_ptr<Child>> spawnWorker();
  void beginRun(std::shared_ptr<ByteWriter> input, std::shared_ptr<Child> child);
  void startChildTasks(const std::shared_ptr<Run>& run, const std::shared_ptr<Child>& child,
                       const std::shared_ptr<FdWriter>& input);
  void startInProcessTasks(const std::shared_ptr<Run>& run, const std::shared_ptr<MemoryPipeReader>& replies,
                           const std::shared_ptr<MemoryPipeWriter>& requests);
  void readEvents(ByteReader& in, const std::function<void()>& onBroken);
  void handleLine(std::string_view line);
  Result<void> readOwnReply(Output& output, ReplySlot& slot);
  void wakeAllWaiting();
  void sendCancel(std::uint64_t id);
  void endRunForBrokenInput(const EnvelopeWriter& input);
  Result<std::shared_ptr<Wake>> takeWake();
  void giveBack(std::shared_ptr<Wake> w);
  void readLogs(ByteReader& in);
  void endRun();
};

void Supervisor::Impl::supervise() {
  struct Done {
    Signal s;
    ~Done() { s.fire(); }
  } doneOnExit{done};

  Duration backoff = opts.backoff;
  for (;;) {
    if (stop.fired()) break;
    setState(RunState::Starting);
    auto started = Clock::now();
    Result<void> r = opts.serve ? runInProcess() : runChild();
    if (stop.fired()) break;
    if (Clock::now() - started >= opts.healthy) {
      backoff = opts.backoff;
      std::lock_guard lk(mu);
      restarts = 0;
    }
    {
      std::lock_guard lk(mu);
      restarts++;
    }
    if (opts.onLog && !r) opts.onLog(fmt::format("halvo: worker exited: {}", r.error()));
    setState(RunState::Restarting);
    if (stop.waitFor(backoff)) break;
    backoff = std::min(backoff * 2, opts.maxBackoff);
  }
  setState(RunState::Stopped);
}

// Starts the worker program with pipes for its standard streams.
Result<std::shared_ptr<Child>> Supervisor::Impl::spawnWorker() {
  SpawnOptions so;
  so.path = opts.path;
  so.args = opts.args;
  so.dir = opts.dir;
  so.env = childEnv(opts.env);
  so.in = so.out = so.err = Stdio::Pipe;
  auto spawned = Child::spawn(so);
  if (!spawned) return fail(spawned.error());
  return std::make_shared<Child>(std::move(*spawned));
}

// Makes the run's input the one requests are written to (child is null for an
// in-process run), then reports the worker running.
void Supervisor::Impl::beginRun(std::shared_ptr<ByteWriter> input, std::shared_ptr<Child> child) {
  {
    std::lock_guard lk(mu);
    stdinW = input;
    enc = std::make_shared<EnvelopeWriter>(std::move(input));
    cmd = std::move(child);
  }
  setState(RunState::Running);
}

// Starts a child run's tasks: the readers of its output and its log, and the
// one that stops it when supervision stops.
void Supervisor::Impl::startChildTasks(const std::shared_ptr<Run>& run, const std::shared_ptr<Child>& child,
                                       const std::shared_ptr<FdWriter>& input) {
  std::weak_ptr<Impl> weak = weak_from_this();
  // Output that can no longer be read leaves requests unanswerable; end the run.
  auto output = std::make_shared<Output>(
      std::move(child->stdoutPipe()),
      [weak](std::string_view line) {
        if (auto self = weak.lock()) self->handleLine(line);
      },
      [child] { child->kill(SIGKILL); });
  {
    std::lock_guard lk(mu);
    this->output = output;
  }
  auto logs = std::make_shared<FdReader>(std::move(child->stderrPipe()));
  auto self = shared_from_this();
  run->tasks.add(3);
  startTaskOrThrow([run, output] {
    output->serve();
    run->tasks.done();
  });
  startTaskOrThrow([self, run, logs] {
    self->readLogs(*logs);
    run->tasks.done();
  });
  startTaskOrThrow([run, stop = stop, input, child, killAfter = opts.killAfter] {
    stopChildOnStop(*run, stop, *input, child, killAfter);
    run->tasks.done();
  });
}

Result<void> Supervisor::Impl::runChild() {
  auto spawned = spawnWorker();
  if (!spawned) return fail(spawned.error());
  std::shared_ptr<Child> child = std::move(*spawned);
  auto input = std::make_shared<FdWriter>(std::move(child->stdinPipe()));
  beginRun(input, child);

  auto run = std::make_shared<Run>();
  startChildTasks(run, child, input);
  Result<void> st = child->wait();
  run->ended.fire();
  run->tasks.wait();
  endRun();
  input->close();
  return st;
}

// Starts an in-process run's tasks: the reader of its replies, and the one
// that ends its input when supervision stops.
void Supervisor::Impl::startInProcessTasks(const std::shared_ptr<Run>& run,
                                           const std::shared_ptr<MemoryPipeReader>& replies,
                                           const std::shared_ptr<MemoryPipeWriter>& requests) {
  auto self = shared_from_this();
  run->tasks.add(2);
  startTaskOrThrow([self, run, in = replies, reqW = requests] {
    // Unreadable output: end the worker's input and fail its writes, so it returns.
    self->readEvents(*in, [in, reqW] {
      reqW->close();
      in->closeRead();
    });
    run->tasks.done();
  });
  startTaskOrThrow([run, stop = stop, reqW = requests] {
    const Signal which[] = {run->ended, stop};
    if (waitAny(which) == 1) reqW->close();
    run->tasks.done();
  });
}

Result<void> Supervisor::Impl::runInProcess() {
  MemoryPipe requests = makeMemoryPipe();
  MemoryPipe replies = makeMemoryPipe();
  beginRun(requests.write, nullptr);
  auto outcome = serveOnTask(opts.serve, requests.read, replies.write);

  auto run = std::make_shared<Run>();
  startInProcessTasks(run, replies.read, requests.write);
  outcome->ready.wait();
  run->ended.fire();
  requests.write->close();
  run->tasks.wait();
  endRun();
  std::lock_guard lk(outcome->mu);
  return outcome->result;
}

void Supervisor::Impl::endRun() {
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    std::lock_guard lk(mu);
    enc.reset();
    stdinW.reset();
    output.reset();
    waiting.swap(pending);
  }
  for (auto& [id, slot] : waiting) slot->wake();
}

void Supervisor::Impl::readEvents(ByteReader& in, const std::function<void()>& onBroken) {
  LineReader lines(in, kEnvelopeBufferBytes);
  for (;;) {
    auto line = lines.next();
    if (!line) {
      onBroken();
      return;
    }
    if (!*line) return;
    handleLine(**line);
  }
}

// One line of the worker's output: an event is kept and passed on, a reply
// goes to its caller; everything else is skipped.
void Supervisor::Impl::handleLine(std::string_view line) {
  auto e = readEnvelope(line);
  if (!e) return;
  if (e->kind == kind::kEvent) {
    // A text of its own: the callback may read envelopes of its own on this thread.
    std::string payload(e->payload);
    {
      std::lock_guard lk(mu);
      latest = payload;
    }
    if (opts.onEvent) opts.onEvent(payload);
  } else if (e->kind == kind::kReply) {
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lk(mu);
      auto it = pending.find(e->id);
      if (it == pending.end()) return;
      slot = std::move(it->second);
      pending.erase(it);
    }
    slot->deliver(e->owned());
  }
}

// A caller's wait while it reads the output itself: until its slot is woken
// (by its reply, its cancellation or a stop). The output is left alone once it
// has ended; the end of the run then wakes the slot.
Result<void> Supervisor::Impl::readOwnReply(Output& out, ReplySlot& slot) {
  auto wake = takeWake();
  if (!wake) return fail(wake.error());
  std::shared_ptr<Wake> w = *wake;
  slot.pokeWhileReading(w);
  Result<void> r;
  while (!slot.woken()) {
    pollfd fds[] = {{.fd = w->fd(), .events = POLLIN, .revents = 0},
                    {.fd = out.ended() ? -1 : out.fd(), .events = POLLIN, .revents = 0}};
    if (r = waitReadable(fds); !r) break;
    if (fds[0].revents) w->clear();
    if (fds[1].revents) out.readReady();
  }
  slot.pokeWhileReading(nullptr);
  giveBack(std::move(w));
  return r;
}

// Tells the worker that nobody waits for request id any longer, while it runs.
void Supervisor::Impl::sendCancel(std::uint64_t id) {
  std::shared_ptr<EnvelopeWriter> running;
  {
    std::lock_guard lk(mu);
    if (state == RunState::Running) running = enc;
  }
  if (!running) return;
  Envelope cancel;
  cancel.kind = kind::kCancel;
  cancel.id = id;
  (void)running->write(cancel);  // a worker that cannot read it is ending, which its reader sees
}

// A worker whose input can no longer be written takes no more requests, and
// those written with the one that failed may never have reached it: the run
// ends, which ends their calls, and supervision starts the next. When
// supervision stops, the input was closed on purpose and the run ends by
// itself.
void Supervisor::Impl::endRunForBrokenInput(const EnvelopeWriter& input) {
  if (stop.fired()) return;
  std::shared_ptr<Child> child;
  {
    std::lock_guard lk(mu);
    if (enc.get() == &input) child = cmd;  // not a later run's
  }
  if (child) child->kill(SIGKILL);
}

// Wakes every caller waiting for a reply; each finds out why for itself.
void Supervisor::Impl::wakeAllWaiting() {
  std::lock_guard lk(mu);
  for (auto& [id, slot] : pending) slot->wake();
}

// A wake from the spares, or a new one.
Result<std::shared_ptr<Wake>> Supervisor::Impl::takeWake() {
  {
    std::lock_guard lk(mu);
    if (!spareWakes.empty()) {
      auto w = std::move(spareWakes.back());
      spareWakes.pop_back();
      return w;
    }
  }
  return Wake::make();
}

// Keeps a wake for the next caller, as many as callers read at once: its
// pokes have been dropped, and one still on its way only wakes that caller
// for nothing.
void Supervisor::Impl::giveBack(std::shared_ptr<Wake> w) {
  w->clear();
  std::lock_guard lk(mu);
  spareWakes.push_back(std::move(w));
}

void Supervisor::Impl::readLogs(ByteReader& in) {
  LineReader lines(in, kLogBufferBytes);
  for (;;) {
    auto line = lines.next();
    if (!line) {
      // An overlong log line: later lines are dropped, but the worker must never
      // block on a full standard error.
      drain(in);
      return;
    }
    if (!*line) return;
    if (opts.onLog) opts.onLog(**line);
  }
}

Supervisor::~Supervisor() {
  if (!impl_->stop.fired()) stop();
}

Result<std::string> Supervisor::call(const CancelToken& token, std::string_view name,
                                     std::string_view payloadJson) {
  auto payload = json::Compacted::from(payloadJson);
  if (!payload) return fail(wrapErrors("halvo: cannot encode request: {}", payload.error()));
  return call(token, name, std::move(*payload));
}

Result<std::string> Supervisor::call(const CancelToken& token, std::string_view name, json::Compacted payload) {
  Impl& s = *impl_;
  auto slot = std::make_shared<ReplySlot>();
  std::uint64_t id = 0;
  std::shared_ptr<Output> output;  // set when this caller waits alone and reads its reply itself
  std::shared_ptr<EnvelopeWriter> enc;
  {
    std::lock_guard lk(s.mu);
    if (s.startErr) return fail(*s.startErr);
    // stop() wakes the callers it finds waiting; one that comes after it must not wait.
    if (s.state != RunState::Running || !s.enc || s.stop.fired()) return fail(ErrWorkerNotRunning());
    id = ++s.nextId;
    s.pending.emplace(id, slot);
    enc = s.enc;
    if (s.pending.size() == 1 && s.output) {
      output = s.output;
      output->join();
    }
  }
  Subscription onCancel;
  if (token.cancellable()) onCancel = token.done().onFire([slot] { slot->wake(); });
  // Written after the lock, under the writer's own, so that the reader and
  // other callers never wait for this write. Should the run end meanwhile,
  // its end releases this call, whatever the write did.
  Envelope req;
  req.id = id;
  req.name = name;
  req.payload = std::move(payload).take();
  if (!enc->write(req)) {
    s.forget(id);
    if (output) output->leave();
    s.endRunForBrokenInput(*enc);
    return fail(ErrWorkerNotRunning());
  }
  if (output) {
    // Should the wait fail, the reader task takes over: the wait below is the usual one.
    (void)s.readOwnReply(*output, *slot);
    output->leave();
  }
  slot->wait();

  // When several have come, a stop wins over a cancellation and both over the
  // reply: after stop() or a cancel, the caller sees that, whatever the worker
  // managed to answer meanwhile.
  if (s.stop.fired()) {
    s.forget(id);
    return fail(ErrWorkerNotRunning());
  }
  if (token.cancelled()) {
    s.forget(id);
    s.sendCancel(id);
    Error why = token.err().value_or(ErrTokenCancelled());
    return fail(wrapErrors("{}: {}", ErrCancelled(), why));
  }
  auto reply = slot->take();
  if (!reply) return fail(ErrWorkerNotRunning());  // the run ended first
  if (!reply->error.empty()) return fail(Error::remote(std::move(reply->error)));
  return std::move(reply->payload);
}

Result<std::string> Supervisor::request(const CancelToken& token, std::string_view payloadJson) {
  return call(token, "", payloadJson);
}

void Supervisor::stop() {
  impl_->stop.fire();
  impl_->wakeAllWaiting();
  impl_->done.waitFor(impl_->opts.stopWait);
  std::lock_guard lk(impl_->mu);
  impl_->lock.release();
}

std::optional<Error> Supervisor::err() const {
  std::lock_guard lk(impl_->mu);
  return impl_->startErr;
}

RunState Supervisor::state() const {
  std::lock_guard lk(impl_->mu);
  return impl_->state;
}

std::int64_t Supervisor::restarts() const {
  std::lock_guard lk(impl_->mu);
  return impl_->restarts;
}

std::string Supervisor::latest() const {
  std::lock_guard lk(impl_->mu);
  return impl_->latest;
}

std::shared_ptr<Supervisor> supervise(SupervisorOptions opts) {
  ignoreBrokenPipes();
  if (opts.backoff <= Duration::zero()) opts.backoff = kDefaultBackoff;
  if (opts.maxBackoff <= Duration::zero()) opts.maxBackoff = kDefaultMaxBackoff;
  if (opts.healthy <= Duration::zero()) opts.healthy = kDefaultHealthy;
  if (opts.stopWait <= Duration::zero()) opts.stopWait = kDefaultStopWait;
  if (opts.killAfter <= Duration::zero()) opts.killAfter = kDefaultKillAfter;
  if (opts.serve && opts.lock.empty() && opts.path.empty()) opts.noLock = true;

  auto impl = std::make_shared<Supervisor::Impl>();
  impl->opts = std::move(opts);
  std::shared_ptr<Supervisor> sup(new Supervisor(impl));
  if (!impl->opts.noLock) {
    auto held = takeLock(lockKey(impl->opts));
    if (!held) {
      impl->startErr = held.error();
      impl->state = RunState::Stopped;
      impl->done.fire();
      return sup;
    }
    impl->lock = std::move(*held);
  }
  startTaskOrThrow([impl] { impl->supervise(); });
  return sup;
}

}  // namespace halvo
