/*
 * Checks how State and its update helpers behave when requests, tasks and the worker's emitter all
 * touch one value. Most tests register handlers and then call the router directly, so no envelope,
 * request task or serving loop takes part. The last test runs serve() as well, because events come
 * from the emitter that serve() starts. Expected successes spell out the whole record, since
 * replies and events both carry all of it.
 */
#include "halvo/worker/state.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

using ::testing::StartsWith;

struct Status {
  bool on = false;
  std::string phase = "off";
  std::int64_t minutes = 0;
  HALVO_JSON_FIELDS(Status, on, phase, minutes)
};
struct Minutes {
  std::int64_t minutes = 0;
  HALVO_JSON_FIELDS(Minutes, minutes)
};

// A handler that succeeds without a result comes back as an empty text, so an empty return does
// not mean failure; a failure keeps its Error. The {} passes a default token, so nothing here can
// cancel the call.
Result<std::string> call(Worker& w, std::string_view name, std::string_view payload = "") {
  auto r = w.router().route({}, name, payload);
  if (!r) return fail(r.error());
  return r->value_or("");
}

// A result as text that reads well in a failed expectation.
std::string shown(const Result<std::string>& r) { return r ? *r : "failure: " + r.error().text(); }

TEST(State, UpdatesAnswerWithTheWholeStateAsTheirChangeLeftIt) {
  testing::PipedWorker p;
  auto s = State<Status>::create(*p.worker, Status{});
  update(*s, "turnOn", [](Status& v) -> Result<void> {
    v.on = true;
    v.phase = "awake";
    return {};
  });
  update(*s, "status", [](Status&) -> Result<void> { return {}; });
  updateWith<Minutes>(*s, "setOptions", [](Status& v, Minutes& m) -> Result<void> {
    // The check stands before the assignment, so 2000, being above 1440 (24 hours of 60 minutes),
    // is refused while minutes still holds the 60 set earlier.
    if (m.minutes > 1440) return fail(Error("The timer can be up to 24 hours."));
    v.minutes = m.minutes;
    return {};
  });
  updateWith<Minutes>(*s, "half", [](Status& v, Minutes& m) -> Result<void> {
    v.minutes = m.minutes;
    return fail(Error("it went wrong half-way"));
  });

  EXPECT_EQ(shown(call(*p.worker, "status")), R"({"on":false,"phase":"off","minutes":0})");
  EXPECT_EQ(shown(call(*p.worker, "turnOn")), R"({"on":true,"phase":"awake","minutes":0})");
  EXPECT_EQ(shown(call(*p.worker, "setOptions", R"({"minutes":60})")), R"({"on":true,"phase":"awake","minutes":60})");

  // A refusal before any change leaves the state as it was.
  auto refused = call(*p.worker, "setOptions", R"({"minutes":2000})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The timer can be up to 24 hours.");
  // A payload that cannot be read never reaches fn.
  auto unreadable = call(*p.worker, "setOptions", R"({"minutes":"lots"})");
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().text(), StartsWith("cannot read a setOptions request: "));
  EXPECT_EQ(shown(s->json()), R"({"on":true,"phase":"awake","minutes":60})");

  // A failure after a change keeps the change: nothing is rolled back.
  auto half = call(*p.worker, "half", R"({"minutes":5})");
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().text(), "it went wrong half-way");
  EXPECT_EQ(shown(s->encode()), R"({"on":true,"phase":"awake","minutes":5})");
}

TEST(State, UpdateChecksThePayloadThoughItCarriesNothing) {
  testing::PipedWorker p;
  auto s = State<Status>::create(*p.worker, Status{});
  update(*s, "status", [](Status&) -> Result<void> { return {}; });
  // Decoding into NoFields takes a missing payload, null or an object with whatever keys; arrays,
  // numbers, strings and booleans are refused before fn is called.
  for (std::string ok : {"", "null", "{}", R"({"on":true,"anything":[1]})"}) EXPECT_TRUE(call(*p.worker, "status", ok)) << ok;
  for (std::string bad : {"[]", "[1]", "0", "-1.5", R"("x")", "true"}) {
    auto r = call(*p.worker, "status", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().text(), StartsWith("cannot read a status request: ")) << bad;
  }
  // Unknown keys are ignored, not applied.
  EXPECT_EQ(shown(s->json()), R"({"on":false,"phase":"off","minutes":0})");
}

TEST(State, ChangesFromRequestsAndTasksAreSerialised) {
  testing::PipedWorker p;
  auto s = State<Minutes>::create(*p.worker, Minutes{});
  // Each update reads, yields, then writes: without the state's lock some
  // increments would be lost.
  update(*s, "inc", [](Minutes& v) -> Result<void> {
    auto seen = v.minutes;
    std::this_thread::yield();
    v.minutes = seen + 1;
    return {};
  });
  constexpr int kThreads = 4, kEach = 50;
  // One inner vector per thread, made before the threads start, so they append without a lock of
  // their own. seen[0] stays empty, because thread 0 changes the state directly and gets no
  // replies.
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        if (t == 0) {
          // A task's change through Do.
          s->change([](Minutes& v) {
            auto before = v.minutes;
            std::this_thread::yield();
            v.minutes = before + 1;
          });
          continue;
        }
        Minutes m;
        auto r = call(*p.worker, "inc");
        // A failed call or an unreadable reply is not recorded, and so shows up in the size check
        // at the end.
        if (r && json::decode(*r, m)) seen[t].push_back(m.minutes);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads of 50 increments must end at exactly 200; a lost increment would leave less.
  EXPECT_EQ(s->change([](Minutes& v) { return v.minutes; }), kThreads * kEach);
  // Every reply shows a state no other reply showed: each saw the one before.
  std::vector<std::int64_t> all;
  for (auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
  // Three replying threads give 3 * 50 = 150 values. Thread 0's increments leave gaps between
  // them, so the test looks for duplicates and not for consecutive numbers.
  EXPECT_EQ(all.size(), static_cast<std::size_t>((kThreads - 1) * kEach));
}

TEST(State, AReplacedStateKeepsServingTheHandlersRegisteredOnIt) {
  testing::PipedWorker p;
  auto first = State<Minutes>::create(*p.worker, Minutes{7});
  update(*first, "old", [](Minutes&) -> Result<void> { return {}; });
  // Gives up the test's own reference. The create() below makes setState drop the worker's, which
  // leaves the pointer captured by the "old" route to keep the state alive.
  first.reset();
  auto second = State<Status>::create(*p.worker, Status{});
  // The old routes still own their state.
  EXPECT_EQ(shown(call(*p.worker, "old")), R"({"minutes":7})");
}

TEST(State, TheAttachedStateIsWhatTheEmitterPublishes) {
  WorkerOptions opts;
  opts.stateInterval = std::chrono::milliseconds(5);
  testing::PipedWorker p(opts);
  auto first = State<Minutes>::create(*p.worker, Minutes{1});
  auto second = State<Status>::create(*p.worker, Status{});  // replaces the first
  // The emitter starts inside serve(), after both states were attached, so its first comparison
  // already sees the second one.
  std::thread serving([&] { (void)p.worker->serve(); });
  EXPECT_EQ(p.replies->next(), R"({"t":"event","p":{"on":false,"phase":"off","minutes":0}})");
  second->change([](Status& v) { v.phase = "awake"; });
  EXPECT_EQ(p.replies->next(), R"({"t":"event","p":{"on":false,"phase":"awake","minutes":0}})");
  first->change([](Minutes& v) { v.minutes = 2; });  // not published any more
  // The next event must show this 3; an event with the first state's 2 in between would fail the
  // comparison.
  second->change([](Status& v) { v.minutes = 3; });
  EXPECT_EQ(p.replies->next(), R"({"t":"event","p":{"on":false,"phase":"awake","minutes":3}})");
  // Closing the request pipe is the end of input that lets serve() return, so it must come before
  // the join.
  p.requests.reset();
  serving.join();
}

}  // namespace
}  // namespace halvo
