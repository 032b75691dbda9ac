// The C functions of libhalvo over one process-wide supervisor. No exception
// leaves this file: each exported function catches everything and answers with
// the failure form instead.

#include "halvo/bridge/halvo.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/base/request_table.hpp"
#include "halvo/supervisor/inprocess.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/supervisor/supervisor.hpp"

namespace halvo::bridge {
namespace {

constexpr std::size_t kLogQueueLines = 256;

// LogQueue carries worker log lines to standard error. offer() never waits, so
// a slow standard error loses lines instead of holding up the worker.
class LogQueue {
 public:
  void offer(std::string_view line) {
    {
      std::lock_guard lk(mu_);
      if (lines_.size() >= kLogQueueLines) return;
      lines_.emplace_back(line);
    }
    cv_.notify_one();
  }
  std::string take() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !lines_.empty(); });
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
};

// The bridge's process-wide state. Never destroyed: the drain task and the
// supervisor's tasks may still run while the process ends.
struct Bridge {
  std::mutex mu;  // guards sup, latest, seq, seen and changed
  std::mutex startMu;
  std::shared_ptr<Supervisor> sup;
  std::string latest;
  std::uint64_t seq = 0;
  std::uint64_t seen = 0;
  Signal changed;

  RequestTable tags;  // tagged calls in flight

  LogQueue logLines;
  bool logDrainStarted = false;  // under startMu: the drain starts once per process
};

Bridge& state() {
  static Bridge* b = new Bridge;
  return *b;
}

// The registered supervisor, or none.
std::shared_ptr<Supervisor> currentSupervisor() {
  auto& b = state();
  std::lock_guard lk(b.mu);
  return b.sup;
}

char* dup(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) std::abort();  // the one promise we cannot keep is a text without memory
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// The failure form of a reply text: {"code":...,"e":...}.
std::string failureJson(const Error& e) {
  auto r = failureReply(e);
  json::Writer w;
  w.beginObject();
  w.key("code");
  w.value(r.code);
  w.key("e");
  w.value(r.text);
  w.endObject();
  return w.take();
}

char* failureText(const Error& e) { return dup(failureJson(e)); }

// The success form of a reply text: {"p":payload}, or {} for an empty payload.
// The payload is valid, compact JSON already and is written as it is: replies
// and events come from the envelope reader, which checked them, and the run
// state and restart count are written here.
char* successText(std::string_view payload) {
  if (payload.empty()) return dup("{}");
  json::Writer w;
  w.beginObject();
  w.key("p");
  w.raw(payload);
  w.endObject();
  return dup(w.str());
}

std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

template <class F>
char* guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    return failureText(formatError("halvo: internal failure: {}", e.what()));
  } catch (...) {
    return failureText(Error("halvo: internal failure"));
  }
}

void drainLogs() {
  auto& b = state();
  for (;;) {
    std::string line = "worker: " + b.logLines.take() + "\n";
    (void)writeAll(STDERR_FILENO, line);
  }
}

void storeEvent(std::string_view payload) {
  auto& b = state();
  Signal fired;
  {
    std::lock_guard lk(b.mu);
    b.latest = payload;
    b.seq++;
    fired = b.changed;
    b.changed = Signal();
  }
  fired.fire();
}

// A run that ended takes its state with it: nothing reports for the machine
// until the next run's first event, and a follower learns so in order, after
// the ended run's last event (the supervisor reports the restart only once
// that run's output has been read to its end).
void forgetStateOnRunEnd(RunState s) {
  if (s == RunState::Restarting) storeEvent("");
}

// The token of the calls that have none: nothing cancels it, so the calls on
// every thread can share it.
const CancelToken kNeverCancelled;

char* requestCtx(const CancelToken& token, std::string_view name, std::string_view payload) {
  auto sup = currentSupervisor();
  if (!sup) return failureText(wrapErrors("{}: HalvoStart has not been called, or HalvoStop has", ErrWorkerNotRunning()));
  // The one reading of the payload on its way to the worker: below here it
  // travels as checked, compact text.
  auto valid = json::Compacted::from(payload);
  if (!valid) return failureText(valid.error());
  auto r = sup->call(token, name, std::move(*valid));
  if (!r) return failureText(r.error());
  return successText(*r);
}

}  // namespace
}  // namespace halvo::bridge

using namespace halvo;
using namespace halvo::bridge;

extern "C" {

char* HalvoStart(const char* path, const char* arguments) {
  return guarded([&]() -> char* {
    std::vector<std::string> args;
    if (!text(arguments).empty()) {
      if (auto r = json::decode(text(arguments), args); !r)
        return failureText(wrapErrors("cannot read the argument list: {}", r.error()));
    }
    auto& b = state();
    std::lock_guard start(b.startMu);
    if (currentSupervisor()) return failureText(Error("already started"));
    if (!b.logDrainStarted) {
      if (auto started = startTask(drainLogs); !started)
        return failureText(wrapErrors("halvo: cannot start the log drain: {}", started.error()));
      b.logDrainStarted = true;
    }

    SupervisorOptions opts;
    opts.path = text(path);
    opts.args = std::move(args);
    opts.serve = inProcessWorker();
    opts.onEvent = storeEvent;
    opts.onStateChange = forgetStateOnRunEnd;
    opts.onLog = [](std::string_view line) { state().logLines.offer(line); };
    auto sup = supervise(std::move(opts));
    if (auto err = sup->err()) return failureText(*err);
    std::lock_guard lk(b.mu);
    b.sup = std::move(sup);
    return dup("{}");
  });
}

char* HalvoCall(const char* name, const char* payload) {
  return guarded([&] { return requestCtx(kNeverCancelled, text(name), text(payload)); });
}

char* HalvoRequest(const char* payload) {
  return guarded([&] { return requestCtx(kNeverCancelled, "", text(payload)); });
}

char* HalvoCallTagged(uint64_t tag, const char* name, const char* payload) {
  return guarded([&] {
    auto& tags = state().tags;
    auto source = tags.begin(tag);
    char* reply = requestCtx(source->token(), text(name), text(payload));
    tags.end(tag, source);
    return reply;
  });
}

void HalvoCancel(uint64_t tag) {
  try {
    state().tags.cancel(tag);
  } catch (...) {
  }
}

char* HalvoLatest(void) {
  return guarded([] {
    std::string latest;
    {
      std::lock_guard lk(state().mu);
      latest = state().latest;
    }
    return successText(latest);
  });
}

char* HalvoWaitForEvent(void) {
  return guarded([] {
    auto& b = state();
    std::unique_lock lk(b.mu);
    while (b.seq <= b.seen) {
      Signal changed = b.changed;
      lk.unlock();
      changed.wait();
      lk.lock();
    }
    b.seen = b.seq;
    std::string latest = b.latest;
    lk.unlock();
    return successText(latest);
  });
}

char* HalvoState(void) {
  return guarded([] {
    auto sup = currentSupervisor();
    RunState s = sup ? sup->state() : RunState::Stopped;
    return successText(json::quote(runStateText(s)));
  });
}

char* HalvoRestarts(void) {
  return guarded([] {
    auto sup = currentSupervisor();
    return successText(std::to_string(sup ? sup->restarts() : 0));
  });
}

void HalvoStop(void) {
  try {
    std::shared_ptr<Supervisor> sup;
    {
      std::lock_guard lk(state().mu);
      sup.swap(state().sup);
    }
    if (sup) sup->stop();
  } catch (...) {
  }
}

void HalvoFree(char* text) { std::free(text); }

}  // extern "C"
