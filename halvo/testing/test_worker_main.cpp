// halvo-test-worker: a small worker program for tests. Real handlers behind the
// real serving loop, so tests of the worker runtime, the supervisor, the bridge
// and host mode can drive a real process over real pipes.
//
// Command line: the worker flags -json, -quiet and -version (version "1.2.3").
//
// Environment:
//   HALVO_SERVE            serve envelopes on stdin/stdout (any non-empty value)
//   HALVO_TEST_VERSION     the version -version prints (set but empty: "0.0.0")
//   HALVO_TEST_LOCK        take the worker lock "worker:" + this value
//   HALVO_TEST_STATE_MS    the state interval in milliseconds (default 100)
//   HALVO_TEST_STATE       "none": publish no state; "broken": publish a state
//                          whose encoding always fails
//   HALVO_TEST_START_LOG   a line logged once at start-up (before serving)
//   HALVO_TEST_DRAIN_MS    how long the end of input waits for handlers (default 5s)
//   HALVO_TEST_FAILED_STARTS  the worker's first N task starts fail as when
//                          the system has no thread left to give (the state
//                          emitter's start counts when there is a state)
//
// Published state: {"text":"","count":0}, as the typed state below.
//
// Requests (payloads in brackets; every field optional):
//   echo      any payload          the payload itself; no payload gives no result
//   fast      -                    "fast"
//   slow      {"ms":N,"bytes":B}   sleeps N ms (default 10000) unless cancelled
//                                  first, holding B bytes of working memory
//                                  meanwhile; {"cancelled":bool,"ms":N}
//   stubborn  {"ms":N}             sleeps N ms (default 60000), ignoring
//                                  cancellation; {"cancelled":bool,"ms":N}
//   panic     {"message":"..."}    throws std::runtime_error(message, default
//                                  "boom"); {"nonstd":true} throws an int
//   hog       {"release":"PATH"}   takes all the memory there is (run it under
//                                  an address-space limit) and throws the
//                                  std::bad_alloc that ends that, still holding
//                                  it all; lets it go once the FIFO at PATH is
//                                  opened for writing, and logs "hog: let the
//                                  memory go"
//   fail      a JSON string        fails with that text (default "the request
//                                  failed"; "" gives a failure without text)
//   set       {"text":"...","holdMs":N,"fail":bool}
//                                  state update: sets text, then holds the state
//                                  lock N ms; with fail, fails after the change
//                                  ("set failed after the change")
//   add       {"n":N,"holdMs":M}   state update: count += N, then holds the lock
//   get       object, null or none the state, unchanged
//   bump      -                    count += 1 through a change outside any
//                                  update (as a timer would); no result
//   log       {"text":"..."}       logs the text through the worker log
//   print     {"text":"..."}       prints the text and a line feed with printf
//                                  (a stray print: lands on stderr when serving)
//   pid       -                    this process's id, a number
//   env       {"name":"..."}       the variable's value, a string ("" if unset)
//   exit      {"code":N}           ends the process at once with status N

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "halvo/base/files.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/worker/state.hpp"
#include "halvo/worker/worker.hpp"

namespace {

using halvo::CancelToken;
using halvo::Result;
using halvo::json::RawJson;

struct TestState {
  std::string text;
  std::int64_t count = 0;
  HALVO_JSON_FIELDS(TestState, text, count)
};

struct SleepRequest {
  std::int64_t ms = -1;
  std::string started;  // a file made when the handler begins, so a test knows it is under way
  std::int64_t bytes = 0;  // working memory held while it sleeps, as a handler building a large reply would
  HALVO_JSON_FIELDS(SleepRequest, ms, started, bytes)
};
struct SleepReply {
  bool cancelled = false;
  std::int64_t ms = 0;
  HALVO_JSON_FIELDS(SleepReply, cancelled, ms)
};
struct PanicRequest {
  std::string message;
  bool nonstd = false;
  HALVO_JSON_FIELDS(PanicRequest, message, nonstd)
};
struct HogRequest {
  std::string release;
  HALVO_JSON_FIELDS(HogRequest, release)
};
struct SetRequest {
  std::string text;
  std::int64_t holdMs = 0;
  bool fail = false;
  HALVO_JSON_FIELDS(SetRequest, text, holdMs, fail)
};
struct AddRequest {
  std::int64_t n = 0;
  std::int64_t holdMs = 0;
  HALVO_JSON_FIELDS(AddRequest, n, holdMs)
};
struct TextRequest {
  std::string text;
  HALVO_JSON_FIELDS(TextRequest, text)
};
struct NameRequest {
  std::string name;
  HALVO_JSON_FIELDS(NameRequest, name)
};
struct CodeRequest {
  std::int64_t code = 0;
  HALVO_JSON_FIELDS(CodeRequest, code)
};

// A state whose encoding always fails, for the emitter's failure path.
class BrokenState final : public halvo::StateEncoder {
 public:
  Result<std::string> encode() override { return halvo::fail(halvo::Error("the state is broken")); }
};

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void sleepMs(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts tasks as production does, except that the first `failures` starts
// fail the way pthread_create does when no thread is left.
halvo::TaskStarter failingFirst(std::int64_t failures) {
  auto left = std::make_shared<std::atomic<std::int64_t>>(failures);
  return [left](std::function<void()> fn) -> Result<void> {
    if (left->fetch_sub(1) > 0) return halvo::fail(halvo::Error::system("pthread_create", "", EAGAIN));
    return halvo::startTask(std::move(fn));
  };
}

// The worker's options from HALVO_TEST_VERSION, _LOCK, _STATE_MS, _DRAIN_MS and
// _FAILED_STARTS.
halvo::WorkerOptions optionsFromEnvironment() {
  halvo::WorkerOptions opts;
  opts.version = env("HALVO_TEST_VERSION", "1.2.3");
  opts.lock = env("HALVO_TEST_LOCK");
  if (auto ms = env("HALVO_TEST_STATE_MS"); !ms.empty())
    opts.stateInterval = std::chrono::milliseconds(std::atoll(ms.c_str()));
  if (auto ms = env("HALVO_TEST_DRAIN_MS"); !ms.empty())
    opts.drainLimit = std::chrono::milliseconds(std::atoll(ms.c_str()));
  if (auto n = env("HALVO_TEST_FAILED_STARTS"); !n.empty()) opts.startTask = failingFirst(std::atoll(n.c_str()));
  return opts;
}

// echo and fast: requests answered at once.
void addAnswers(halvo::Worker& w) {
  w.router().add("echo", [](const CancelToken&, std::string_view payload) -> halvo::HandlerResult {
    if (payload.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(payload));
  });

  halvo::handle<halvo::NoFields, std::string>(w, "fast", [](const CancelToken&, halvo::NoFields&) -> Result<std::string> {
    return std::string("fast");
  });
}

// slow and stubborn: requests that take their time, with and without heeding
// cancellation.
void addSleepers(halvo::Worker& w) {
  halvo::handle<SleepRequest, SleepReply>(w, "slow", [](const CancelToken& tok, SleepRequest& req) -> Result<SleepReply> {
    std::int64_t ms = req.ms < 0 ? 10000 : req.ms;
    if (!req.started.empty()) {
      if (auto r = halvo::writeFile(req.started, "", 0644); !r) return halvo::fail(r.error());
    }
    auto working = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(std::max<std::int64_t>(req.bytes, 0)));
    bool cancelled = tok.waitFor(std::chrono::milliseconds(ms));
    return SleepReply{cancelled, ms};
  });

  halvo::handle<SleepRequest, SleepReply>(w, "stubborn", [](const CancelToken& tok, SleepRequest& req) -> Result<SleepReply> {
    std::int64_t ms = req.ms < 0 ? 60000 : req.ms;
    sleepMs(ms);
    return SleepReply{tok.cancelled(), ms};
  });
}

// panic and fail: handlers that throw and handlers that fail.
void addFailures(halvo::Worker& w) {
  halvo::handle<PanicRequest, void>(w, "panic", [](const CancelToken&, PanicRequest& req) -> Result<void> {
    if (req.nonstd) throw 42;
    throw std::runtime_error(req.message.empty() ? "boom" : req.message);
  });

  w.router().add("fail", [](const CancelToken&, std::string_view payload) -> halvo::HandlerResult {
    std::string text = "the request failed";
    if (auto v = halvo::json::parse(payload); v && v->type == halvo::json::Value::Type::String) text = v->text;
    return halvo::fail(halvo::Error(text));
  });
}

// Blocks of every size, from large to the smallest, until none more can be
// had: then allocations of any size fail, whatever malloc kept aside.
void takeAllMemory(std::vector<std::unique_ptr<char[]>>& held) {
  auto takeWhilePossible = [&held](std::size_t size) {
    try {
      for (;;) held.push_back(std::unique_ptr<char[]>(new char[size]));  // untouched: address space only
    } catch (const std::bad_alloc&) {  // NOLINT: this size is used up
    }
  };
  for (std::size_t size = std::size_t{64} << 20; size > 1024; size /= 2) takeWhilePossible(size);
  for (std::size_t size = 1024; size > 0; size -= 8) takeWhilePossible(size);
}

// hog: a handler whose task runs out of memory, and whose failure must then be
// answered while nothing can be allocated.
void addHog(halvo::Worker& w) {
  halvo::handle<HogRequest, void>(w, "hog", [&w](const CancelToken&, HogRequest& req) -> Result<void> {
    auto held = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
    held->reserve(1u << 20);  // room for every block: keeping one never allocates
    // Started while a task can still start; opening a FIFO waits for its writer.
    halvo::startTaskOrThrow([&w, held, path = req.release] {
      halvo::UniqueFd release(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      held->clear();
      w.logLine("hog: let the memory go");
    });
    takeAllMemory(*held);
    throw std::bad_alloc();
  });
}

// The typed state, published as HALVO_TEST_STATE asks, and set, add, get and
// bump, which change or read it.
void addState(halvo::Worker& w) {
  std::string stateMode = env("HALVO_TEST_STATE");
  // The typed state always exists so the state requests work; it is published
  // unless another mode asked otherwise.
  auto state = halvo::State<TestState>::create(w, TestState{});
  if (stateMode == "none") w.setState(nullptr);
  if (stateMode == "broken") w.setState(std::make_shared<BrokenState>());

  halvo::updateWith<SetRequest>(*state, "set", [](TestState& s, SetRequest& req) -> Result<void> {
    s.text = req.text;
    if (req.holdMs > 0) sleepMs(req.holdMs);
    if (req.fail) return halvo::fail(halvo::Error("set failed after the change"));
    return {};
  });
  halvo::updateWith<AddRequest>(*state, "add", [](TestState& s, AddRequest& req) -> Result<void> {
    s.count += req.n;
    if (req.holdMs > 0) sleepMs(req.holdMs);
    return {};
  });
  halvo::update(*state, "get", [](TestState&) -> Result<void> { return {}; });
  // The routes share the state, so it outlives this function.
  halvo::handle<halvo::NoFields, void>(w, "bump", [state](const CancelToken&, halvo::NoFields&) -> Result<void> {
    state->change([](TestState& s) { s.count++; });
    return {};
  });
}

// log, print, pid, env and exit: requests about the process itself.
void addProcessRequests(halvo::Worker& w) {
  halvo::handle<TextRequest, void>(w, "log", [&w](const CancelToken&, TextRequest& req) -> Result<void> {
    w.logLine(req.text);
    return {};
  });
  halvo::handle<TextRequest, void>(w, "print", [](const CancelToken&, TextRequest& req) -> Result<void> {
    std::printf("%s\n", req.text.c_str());
    std::fflush(stdout);
    return {};
  });
  halvo::handle<halvo::NoFields, std::int64_t>(w, "pid", [](const CancelToken&, halvo::NoFields&) -> Result<std::int64_t> {
    return static_cast<std::int64_t>(::getpid());
  });
  halvo::handle<NameRequest, std::string>(w, "env", [](const CancelToken&, NameRequest& req) -> Result<std::string> {
    return env(req.name.c_str());
  });
  halvo::handle<CodeRequest, void>(w, "exit", [](const CancelToken&, CodeRequest& req) -> Result<void> {
    halvo::exitProcess(static_cast<int>(req.code));
  });
}

}  // namespace

int main(int argc, char** argv) {
  halvo::WorkerOptions opts = optionsFromEnvironment();
  halvo::FlagSet flags(argv[0]);
  opts.registerFlags(flags);
  flags.parseOrExit(std::vector<std::string>(argv + 1, argv + argc));
  opts.printVersionAndExit();

  auto worker = halvo::newWorker(opts);
  auto& w = *worker;
  if (auto line = env("HALVO_TEST_START_LOG"); !line.empty()) w.logLine(line);
  addAnswers(w);
  addSleepers(w);
  addFailures(w);
  addHog(w);
  addState(w);
  addProcessRequests(w);

  auto served = w.serve();
  if (!served) {
    w.log("{}", served.error());
    halvo::exitProcess(1);
  }
  halvo::exitProcess(0);
}
