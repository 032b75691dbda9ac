/*
 * Checks workers that run as functions inside the process: registering one in the slot, serving
 * requests, matching replies, restarting and stopping. Apart from the slot test, each test sets a
 * function as the serve option, starts a supervisor on it and waits until it is running or has
 * been called before going on. Whatever a function or callback shares with its test is atomic, a
 * signal or guarded by a mutex, and is declared before the supervisor so that it outlives it.
 */
#include "halvo/supervisor/inprocess.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/wire/envelope.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/worker/state.hpp"
#include "halvo/testing/worker_process.hpp"
#include "halvo/worker/worker.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::CancelToken;
using halvo::Clock;
using halvo::Duration;
using halvo::RunState;
using halvo::SupervisorOptions;
using halvo::testing::eventually;
using halvo::testing::kPatience;

// The tests compare this state as JSON text: a count of 2 reads {"count":2}.
struct Counter {
  std::int64_t count = 0;
  HALVO_JSON_FIELDS(Counter, count)
};

// A worker built the ordinary way, on a private input and output: exactly what
// a program would register as its in-process worker.
halvo::WorkerFunction counterWorker(std::shared_ptr<std::atomic<int>> returns) {
  // Each call builds its own worker and Counter, so two supervisors given this function count
  // separately; only returns is shared, and the captured pointer keeps it alive.
  return [returns](std::shared_ptr<halvo::ByteReader> in, std::shared_ptr<halvo::ByteWriter> out) {
    halvo::WorkerOptions opts;
    opts.in = std::move(in);
    opts.out = std::move(out);
    opts.quiet = true;
    opts.stateInterval = 10ms;
    auto w = halvo::newWorker(opts);
    auto state = halvo::State<Counter>::create(*w, Counter{});
    halvo::update<Counter>(*state, "inc", [](Counter& c) -> halvo::Result<void> {
      c.count++;
      return {};
    });
    w->router().add("echo", [](const CancelToken&, std::string_view p) -> halvo::HandlerResult {
      return std::optional<std::string>(std::string(p));
    });
    auto r = w->serve();
    // Counted after serve() has returned, so the total tells how many workers have really ended.
    ++*returns;
    return r;
  };
}

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any lock a test takes by mistake lands in this test's own folder.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
  }
  halvo::testing::TempDir home;
  // No test cancels this token, so a call given it ends by a reply or a failure.
  CancelToken never;
};

TEST_F(InProcessTest, TheSlotHoldsWhatWasRegistered) {
  EXPECT_FALSE(halvo::inProcessWorker()) << "empty until something registers";
  std::atomic<int> called{0};
  halvo::setInProcessWorker([&](auto, auto) -> halvo::Result<void> {
    ++called;
    return {};
  });
  auto fn = halvo::inProcessWorker();
  ASSERT_TRUE(fn);
  // Null streams will do here, as the registered function ignores both arguments.
  EXPECT_TRUE(fn(nullptr, nullptr));
  EXPECT_EQ(called, 1);
  // The slot outlives this test, while the function refers to the local called, so it must not
  // stay registered.
  halvo::setInProcessWorker(nullptr);
  EXPECT_FALSE(halvo::inProcessWorker());
}

TEST_F(InProcessTest, AServedWorkerAnswersRequestsAndPublishesItsState) {
  auto returns = std::make_shared<std::atomic<int>>(0);
  SupervisorOptions o;
  o.serve = counterWorker(returns);
  std::vector<std::string> events;
  std::mutex mu;
  o.onEvent = [&](std::string_view p) {
    std::lock_guard lk(mu);
    events.emplace_back(p);
  };
  auto sup = halvo::supervise(o);
  // Only a serve function, no path or key: no lock, so a second one runs beside it.
  SupervisorOptions twinOpts;
  twinOpts.serve = o.serve;
  o.stopWait = twinOpts.stopWait = kPatience;
  auto twin = halvo::supervise(twinOpts);
  EXPECT_FALSE(sup->err());
  EXPECT_FALSE(twin->err());
  ASSERT_TRUE(eventually([&] { return sup->state() == RunState::Running && twin->state() == RunState::Running; }));

  // The handler returns its payload as it got it, so the space missing from the reply was dropped
  // on the way, not by the handler.
  EXPECT_EQ(sup->call(never, "echo", R"({"a": 1})"), R"({"a":1})");
  EXPECT_EQ(sup->call(never, "inc", "{}"), R"({"count":1})");
  // The handler takes no parameters, so null serves as well as {}; the count goes from 0 to 1 to
  // 2, untouched by the twin.
  EXPECT_EQ(sup->call(never, "inc", "null"), R"({"count":2})");
  auto refused = sup->call(never, "nope", "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().remoteMessage(), R"(unsupported request type: "nope")");
  // The published state is not tied to the moment of the reply, so it is waited for.
  EXPECT_TRUE(eventually([&] { return sup->latest() == R"({"count":2})"; }));

  // Stop closes the request pipe; the worker sees its end of input and returns.
  auto began = Clock::now();
  sup->stop();
  twin->stop();
  EXPECT_LT(Clock::now() - began, kPatience) << "stop() gave up waiting";
  EXPECT_EQ(sup->state(), RunState::Stopped);
  // One return for each of the two supervisors.
  EXPECT_EQ(*returns, 2);
  std::lock_guard lk(mu);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"({"count":2})");
}

TEST_F(InProcessTest, RepliesFindTheirCallersByNumber) {
  // A hand-made worker that holds requests in pairs and answers each pair in
  // reverse order, with the request's number and name.
  SupervisorOptions o;
  o.serve = [](std::shared_ptr<halvo::ByteReader> in, std::shared_ptr<halvo::ByteWriter> out) -> halvo::Result<void> {
    halvo::LineReader lines(*in);
    halvo::EnvelopeWriter enc(out);
    std::vector<halvo::Envelope> held;
    for (;;) {
      auto l = lines.next();
      // A failed read and the end of input both end the worker.
      if (!l || !*l) return {};
      auto e = halvo::decodeEnvelope(**l);
      if (!e) continue;
      held.push_back(*e);
      if (held.size() < 2) continue;
      // With requests 1 and 2 held, 2 is answered first, so handing out replies in order of
      // arrival would give each caller the other's.
      for (auto it = held.rbegin(); it != held.rend(); ++it) {
        halvo::Envelope r;
        r.kind = "reply";
        r.id = it->id;
        r.payload = fmt::format(R"({{"id":{},"n":"{}"}})", it->id, it->name);
        (void)enc.write(r);
      }
      held.clear();
    }
  };
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(eventually([&] { return sup->state() == RunState::Running; }));
  for (int round = 0; round < 3; round++) {
    halvo::Result<std::string> a = "", b = "";
    // The worker answers nothing until it holds two requests, so the calls must overlap; made one
    // after the other, the first would wait for good.
    std::thread t([&] { a = sup->call(never, "a", "{}"); });
    b = sup->call(never, "b", "{}");
    t.join();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->find(R"("n":"a")"), std::string::npos) << *a;
    EXPECT_NE(b->find(R"("n":"b")"), std::string::npos) << *b;
    // Together the pair used the round's two numbers.
    std::set<std::string> ids = {a->substr(0, a->find(',')), b->substr(0, b->find(','))};
    // Either thread may get the lower number, hence a set: round 0 uses 1 and 2, round 2 uses 5
    // and 6. Cutting {"id":1,"n":"a"} at its first comma leaves {"id":1.
    EXPECT_EQ(ids, (std::set<std::string>{fmt::format(R"({{"id":{})", 2 * round + 1),
                                          fmt::format(R"({{"id":{})", 2 * round + 2)}));
  }
}

TEST_F(InProcessTest, AFunctionThatReturnsIsCalledAgainAfterTheBackoff) {
  struct Case {
    halvo::WorkerFunction fn;
    std::string line;  // the exit line, or "" for none
  };
  // A clean return, a returned failure and an exception all lead to another call; only the last
  // two log a line, and the exception's text gets a prefix.
  const Case cases[] = {
      {[](auto, auto) -> halvo::Result<void> { return {}; }, ""},
      {[](auto, auto) -> halvo::Result<void> { return halvo::fail(halvo::Error("no luck")); },
       "halvo: worker exited: no luck"},
      {[](auto, auto) -> halvo::Result<void> { throw std::runtime_error("boom"); },
       "halvo: worker exited: halvo: the worker function threw: boom"},
  };
  for (const auto& c : cases) {
    std::atomic<int> calls{0};
    std::mutex mu;
    std::vector<std::string> logs;
    SupervisorOptions o;
    o.serve = [&, fn = c.fn](auto in, auto out) {
      ++calls;
      return fn(in, out);
    };
    // Short delays keep the four calls awaited below quick.
    o.backoff = 5ms;
    o.maxBackoff = 10ms;
    o.onLog = [&](std::string_view l) {
      std::lock_guard lk(mu);
      logs.emplace_back(l);
    };
    auto sup = halvo::supervise(o);
    // The fourth call comes after three returns, which is why at least three restarts and, for the
    // failing cases, three log lines are expected.
    ASSERT_TRUE(eventually([&] { return calls >= 4; })) << c.line;
    sup->stop();
    EXPECT_GE(sup->restarts(), 3) << c.line;
    std::lock_guard lk(mu);
    if (c.line.empty()) {
      EXPECT_TRUE(logs.empty());
    } else {
      ASSERT_GE(logs.size(), 3u) << c.line;
      EXPECT_EQ(logs[0], c.line);
    }
  }
}

TEST_F(InProcessTest, StopGivesUpAfterTheStopWaitOnAFunctionThatDoesNotEnd) {
  halvo::Signal release;
  std::atomic<bool> returned{false};
  SupervisorOptions o;
  o.stopWait = 300ms;
  // The function waits on its own copy of release, which the fire() on the original below must
  // reach; it never looks at its streams, so closing them cannot end it.
  o.serve = [&, release](auto, auto) -> halvo::Result<void> {
    release.wait();
    returned = true;
    return {};
  };
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(eventually([&] { return sup->state() == RunState::Running; }));

  // Nobody reads this request, so no reply can come; the call has to end with the not-running
  // error, or this thread could not be joined.
  std::thread caller([&] {
    auto r = sup->call(never, "x", "{}");
    EXPECT_TRUE(!r && r.error().is(halvo::ErrWorkerNotRunning()));
  });
  auto began = Clock::now();
  sup->stop();
  auto took = Clock::now() - began;
  // The lower bound shows that stop() used up the whole 300 ms, the upper one that it did not wait
  // for the function.
  EXPECT_GE(took, o.stopWait);
  EXPECT_LT(took, kPatience);
  EXPECT_FALSE(returned) << "there is no kill for a function";
  release.fire();
  caller.join();
  // Stopped is awaited only after the release, since the function was still running when stop()
  // returned.
  EXPECT_TRUE(eventually([&] { return sup->state() == RunState::Stopped; }));
}

}  // namespace
