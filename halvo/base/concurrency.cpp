#include "halvo/base/concurrency.hpp"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "halvo/base/wakeup.hpp"

namespace halvo {

// ---- durations ----

namespace {
// v with prec fractional digits, trailing zeros dropped.
std::string fracDigits(std::uint64_t v, int prec, std::uint64_t& whole) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  whole = v;
  if (print) frac.insert(frac.begin(), '.');
  return frac;
}
}  // namespace

std::string formatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    std::uint64_t whole = 0;
    std::string unit;
    int prec = 0;
    if (u < 1'000ULL) {
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = fracDigits(u, prec, whole);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::uint64_t whole = 0;
    std::string frac = fracDigits(u, 9, whole);
    std::uint64_t secs = whole % 60;
    std::uint64_t mins = whole / 60;
    out = std::to_string(secs) + frac + "s";
    if (mins > 0) {
      std::uint64_t m = mins % 60;
      std::uint64_t h = mins / 60;
      out = std::to_string(m) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// ---- signals ----

struct Subscription::SignalState {
  std::mutex mu;
  std::condition_variable cv;
  // Set under mu; read without it by fired(), which callers test often.
  std::atomic<bool> fired = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

Subscription::Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}
Subscription::~Subscription() { reset(); }
void Subscription::reset() {
  if (state_ && id_ != 0) {
    std::lock_guard lk(state_->mu);
    state_->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Signal::Signal() : state_(std::make_shared<Subscription::SignalState>()) {}

bool Signal::fire() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lk(state_->mu);
    if (state_->fired) return false;
    state_->fired = true;
    callbacks.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
  return true;
}

bool Signal::fired() const { return state_->fired.load(std::memory_order_acquire); }

void Signal::wait() const {
  std::unique_lock lk(state_->mu);
  state_->cv.wait(lk, [&] { return state_->fired.load(); });
}

bool Signal::waitFor(Duration d) const { return waitUntil(Clock::now() + d); }

bool Signal::waitUntil(Clock::time_point t) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_until(lk, t, [&] { return state_->fired.load(); });
}

Subscription Signal::onFire(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard lk(state_->mu);
    if (!state_->fired) {
      sub.state_ = state_;
      sub.id_ = state_->nextId++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

std::optional<std::size_t> waitAny(std::span<const Signal> watched,
                                   std::optional<Clock::time_point> deadline) {
  for (std::size_t i = 0; i < watched.size(); i++)
    if (watched[i].fired()) return i;
  Signal any;
  std::vector<Subscription> subs;
  subs.reserve(watched.size());
  for (const auto& s : watched) subs.push_back(s.onFire([any] { any.fire(); }));
  if (deadline) {
    any.waitUntil(*deadline);
  } else {
    any.wait();
  }
  subs.clear();
  for (std::size_t i = 0; i < watched.size(); i++)
    if (watched[i].fired()) return i;
  return std::nullopt;
}

// ---- cancellation ----

struct CancelToken::State {
  Signal done;
  std::mutex mu;
  std::optional<Error> reason;
  bool hasSource = false;  // set once, before the state is shared
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}
CancelToken::CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}

bool CancelToken::cancelled() const { return state_->done.fired(); }
bool CancelToken::cancellable() const { return state_->hasSource; }
std::optional<Error> CancelToken::err() const {
  std::lock_guard lk(state_->mu);
  return state_->reason;
}
const Signal& CancelToken::done() const { return state_->done; }

CancelSource::CancelSource() : state_(std::make_shared<CancelToken::State>()) { state_->hasSource = true; }

CancelSource::CancelSource(const CancelToken& parent) : CancelSource() {
  // The link holds the child weakly, so a long-lived parent does not keep every
  // child it ever had alive; the subscription is dropped with the source.
  std::weak_ptr<CancelToken::State> weak = state_;
  auto parentState = parent.state_;
  parentLink_ = std::make_shared<Subscription>(parent.done().onFire([weak, parentState] {
    if (auto s = weak.lock()) {
      Error reason = ErrTokenCancelled();
      {
        std::lock_guard lk(parentState->mu);
        if (parentState->reason) reason = *parentState->reason;
      }
      {
        std::lock_guard lk(s->mu);
        if (s->reason) return;
        s->reason = reason;
      }
      s->done.fire();
    }
  }));
}

CancelToken CancelSource::token() const { return CancelToken(state_); }

void CancelSource::cancel() const { cancel(ErrTokenCancelled()); }

void CancelSource::cancel(Error reason) const {
  {
    std::lock_guard lk(state_->mu);
    if (state_->reason) return;
    state_->reason = std::move(reason);
  }
  state_->done.fire();
}

// ---- wait groups ----

void WaitGroup::add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}
void WaitGroup::done() { add(-1); }
void WaitGroup::wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ <= 0; });
}
bool WaitGroup::waitFor(Duration d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return count_ <= 0; });
}

// ---- tickers and timers ----

Ticker::Ticker(Duration interval) : interval_(interval), nextTick_(Clock::now() + interval) {}

bool Ticker::next(const Signal& stop) {
  if (stop.waitUntil(nextTick_)) return false;
  auto now = Clock::now();
  nextTick_ += interval_;
  // A tick that was missed entirely is dropped, as a ticker drops ticks for a slow reader.
  if (nextTick_ <= now) nextTick_ = now + interval_;
  return true;
}

struct Timer::State {
  Signal stopped;
  Signal started;  // fired when the callback begins
};

Timer::Timer(Duration delay, std::function<void()> fn) : state_(std::make_shared<State>()) {
  auto s = state_;
  auto deadline = Clock::now() + delay;
  startTaskOrThrow([s, deadline, fn = std::move(fn)] {
    if (s->stopped.waitUntil(deadline)) return;
    if (!s->started.fire()) return;
    if (s->stopped.fired()) return;
    fn();
  });
}

Timer::~Timer() { stop(); }

bool Timer::stop() {
  bool stoppedNow = state_->stopped.fire();
  return stoppedNow && !state_->started.fired();
}

namespace {

// Tasks start on threads that have finished earlier tasks when one is idle, and
// on a new thread otherwise, so a task never waits behind another (tasks may
// block for as long as they like) while a busy process does not pay for a new
// thread per task. A thread that has just finished looks for a while before
// it sleeps, and a task goes to a looking thread when there is one; else it
// is handed straight to a sleeping one, which then runs it without touching
// what the threads share. Idle threads end after a while.
struct TaskThreads {
  // A thread asleep for want of a task: it is given one with its wake. The
  // sleepers are a list through themselves, so that falling asleep allocates
  // nothing, also when memory has run out.
  struct Sleeper {
    std::function<void()> task;
    Wakeup wake;
    Sleeper* prev = nullptr;
    Sleeper* next = nullptr;
  };

  std::mutex mu;
  std::deque<std::function<void()>> queue;  // for the threads looking
  std::atomic<std::size_t> queued = 0;      // queue.size(), for looking without the lock
  std::size_t looking = 0;                  // idle threads that look and have not decided to sleep
  Sleeper* latestAsleep = nullptr;          // the sleepers, the latest to fall asleep first

  void fallAsleep(Sleeper& s) {
    s.next = latestAsleep;
    if (latestAsleep) latestAsleep->prev = &s;
    latestAsleep = &s;
  }
  void leave(Sleeper& s) {
    (s.prev ? s.prev->next : latestAsleep) = s.next;
    if (s.next) s.next->prev = s.prev;
    s.prev = s.next = nullptr;
  }
  bool isAsleep(const Sleeper& s) const { return latestAsleep == &s || s.prev != nullptr; }
};

// Never destroyed: task threads may still run while the process ends.
TaskThreads& taskThreads() {
  static auto* t = new TaskThreads;
  return *t;
}

constexpr auto kIdleThreadLife = std::chrono::seconds(10);

// The stack of every task thread. A thread gets the process's stack limit
// (8 MiB as a rule) unless told otherwise, all of it reserved as address space
// from its start, so a burst of requests on a few hundred tasks reserved
// gigabytes. What tasks run is shallow: handlers, timers, readers and the
// supervisor's loops, whose deepest use is the JSON walk, bounded at 1,024
// levels of nesting; 512 KiB holds that several times over. Under a
// sanitizer one level of that walk takes kilobytes (redzones around every
// local), and address space is no measure there, so those builds give each
// task 16 MiB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kTaskStackBytes = 16 * 1024 * 1024;
#else
constexpr std::size_t kTaskStackBytes = 512 * 1024;
#endif

// How long a thread that has finished a task looks for the next one before it
// sleeps, yielding its core meanwhile. Work that comes in that time, as the
// next of a burst of short requests does, is taken without the wake-up and
// switch that a sleeping thread costs, which is most of what such a request
// costs otherwise.
constexpr auto kIdleLookTime = std::chrono::microseconds(20);

// The next task for an idle thread: one from the queue, found while looking
// or on deciding to sleep, or one handed to it asleep. Empty when none came
// within an idle thread's life.
std::function<void()> awaitTask(TaskThreads& t) {
  {
    std::lock_guard lk(t.mu);
    t.looking++;
  }
  auto until = Clock::now() + kIdleLookTime;
  while (t.queued.load(std::memory_order_relaxed) == 0 && Clock::now() < until) std::this_thread::yield();

  TaskThreads::Sleeper me;
  {
    std::lock_guard lk(t.mu);
    t.looking--;
    if (!t.queue.empty()) {
      auto fn = std::move(t.queue.front());
      t.queue.pop_front();
      t.queued.store(t.queue.size(), std::memory_order_relaxed);
      return fn;
    }
    t.fallAsleep(me);
  }
  if (!me.wake.waitFor(kIdleThreadLife)) {
    std::lock_guard lk(t.mu);
    if (t.isAsleep(me)) {
      t.leave(me);
      return nullptr;
    }
  }
  me.wake.wait();  // a task was handed over as the time ran out: it comes with the wake
  return std::move(me.task);
}

void runTasks(TaskThreads& t, std::function<void()> first) {
  first();
  first = nullptr;
  while (auto fn = awaitTask(t)) {
    fn();
  }
}

// Hands a task to an idle thread: to the queue when the threads looking are
// more than the tasks waiting there (each takes one before it may sleep, as it
// decides to sleep under the lock), else straight to the latest thread to fall
// asleep. False when no thread is idle for it.
bool handToIdleThread(TaskThreads& t, std::function<void()>& fn) {
  TaskThreads::Sleeper* sleeper = nullptr;
  {
    std::lock_guard lk(t.mu);
    if (t.queue.size() < t.looking) {
      t.queue.push_back(std::move(fn));
      t.queued.store(t.queue.size(), std::memory_order_relaxed);
      return true;
    }
    if (!t.latestAsleep) return false;
    sleeper = t.latestAsleep;
    t.leave(*sleeper);
    sleeper->task = std::move(fn);
  }
  sleeper->wake.set();
  return true;
}

void* threadMain(void* arg) {
  std::unique_ptr<std::function<void()>> first(static_cast<std::function<void()>*>(arg));
  runTasks(taskThreads(), std::move(*first));
  return nullptr;
}

// A detached thread that runs fn and then serves the idle queue. pthread_create
// rather than std::thread, so a thread that cannot start is a value that names
// the call instead of an exception.
Result<void> startThread(std::function<void()> fn) {
  auto arg = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return fail(Error::system("pthread_attr_init", "", rc));
  Result<void> started;
  pthread_t thread;
  if (int rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED); rc != 0) {
    started = fail(Error::system("pthread_attr_setdetachstate", "", rc));
  } else if (rc = ::pthread_attr_setstacksize(&attr, kTaskStackBytes); rc != 0) {
    started = fail(Error::system("pthread_attr_setstacksize", "", rc));
  } else if (rc = ::pthread_create(&thread, &attr, threadMain, arg.get()); rc != 0) {
    started = fail(Error::system("pthread_create", "", rc));
  } else {
    (void)arg.release();  // the new thread owns it now
  }
  ::pthread_attr_destroy(&attr);
  return started;
}

}  // namespace

Result<void> startTask(std::function<void()> fn) {
  if (handToIdleThread(taskThreads(), fn)) return {};
  return startThread(std::move(fn));
}

void startTaskOrThrow(std::function<void()> fn) {
  auto started = startTask(std::move(fn));
  if (!started) throw std::system_error(started.error().errnoValue(), std::generic_category());
}

}  // namespace halvo
