/*
 * Checks the worker from outside, mostly by starting a test worker program, writing request lines
 * to its standard input and comparing its replies, its log and its exit status. The reply helper
 * sends one line and reads the next reply, so it fits where no other reply is due; tests with
 * several requests under way send first and collect afterwards. The last group runs a worker
 * inside the test process on streams of its own. Where serve() runs on a second thread there, the
 * request end is closed before the join, because serve() returns when its input ends.
 */
#include "halvo/worker/worker.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/wire/envelope.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/worker/handle.hpp"
#include "halvo/worker/state.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

using testing::childEnv;
using testing::TempDir;
using testing::WorkerProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fresh test worker with its own home. Without a state by default, so that
// only replies appear on standard output.
struct Started {
  // Declared before the process so that it is destroyed after it: members go in reverse order, and
  // the home directory outlives the process object that was given its path.
  TempDir home;
  std::unique_ptr<WorkerProcess> w;

  // An env passed by a test replaces both defaults, it does not add to them. A test that still
  // wants a serving worker without state events has to repeat HALVO_SERVE and
  // HALVO_TEST_STATE=none.
  explicit Started(std::vector<std::string> env = {"HALVO_SERVE=1", "HALVO_TEST_STATE=none"},
               std::vector<std::string> args = {}) {
    w = std::make_unique<WorkerProcess>(HALVO_TEST_WORKER, std::move(args), childEnv(home.path(), env));
  }
  WorkerProcess* operator->() { return w.get(); }
};

// A failed send is recorded but does not stop the test, and a missing reply becomes a text no
// worker writes, so the caller's comparison fails with something readable. Nothing here matches
// the reply to the request by number.
std::string reply(std::string_view request, Started& run) {
  EXPECT_TRUE(run->send(request));
  return run->nextReply().value_or("<no reply>");
}

TEST(WorkerServe, AnyNonEmptyHalvoServeServes) {
  // "0" and "no" are here because they read like a refusal: the variable's text does not matter,
  // just that it is not empty.
  for (std::string value : {"1", "0", "no"}) {
    Started run({"HALVO_SERVE=" + value, "HALVO_TEST_STATE=none"});
    EXPECT_EQ(reply(R"({"id":1,"n":"fast"})", run), R"({"t":"reply","id":1,"p":"fast"})") << value;
    run->closeInput();
    EXPECT_EQ(run->waitExit(), 0) << value;
  }
}

TEST(WorkerServe, RepliesFollowTheRequestsShape) {
  Started run;
  struct Case {
    std::string request;
    std::string reply;
  };
  // The requests go to one worker, one at a time. 18446744073709551615 is the largest unsigned
  // 64-bit value: as a number of a request it must still fit, and as a payload it must come back
  // digit for digit, which a detour through a double would spoil. The ID and N case shows that
  // member names match without regard to case and that unknown members are ignored.
  std::vector<Case> cases = {
      // Payloads come back compacted; a request without a number gets a reply without one.
      {R"({"id":7,"n":"echo","p":{ "a" : [1, 2] }})", R"({"t":"reply","id":7,"p":{"a":[1,2]}})"},
      {R"({"n":"echo","p":"x"})", R"({"t":"reply","p":"x"})"},
      {R"({"id":8,"n":"echo"})", R"({"t":"reply","id":8})"},
      {R"({"ID":9,"N":"fast","extra":true})", R"({"t":"reply","id":9,"p":"fast"})"},
      // Any kind but "cancel" is a request, routed by name.
      {R"({"t":"reply","id":10,"n":"fast"})", R"({"t":"reply","id":10,"p":"fast"})"},
      {R"({"t":"ctl","id":11,"n":"fast"})", R"({"t":"reply","id":11,"p":"fast"})"},
      {R"({"t":"Cancel","id":12,"n":"fast"})", R"({"t":"reply","id":12,"p":"fast"})"},
      {R"({})", R"({"t":"reply","e":"unsupported request type: \"\""})"},
      {R"({"id":13,"n":"nap"})", R"({"t":"reply","id":13,"e":"unsupported request type: \"nap\""})"},
      {R"({"id":14,"n":"a\"b\n"})", R"({"t":"reply","id":14,"e":"unsupported request type: \"a\\\"b\\n\""})"},
      {R"({"id":15,"n":"fail"})", R"({"t":"reply","id":15,"e":"the request failed"})"},
      {R"({"id":16,"n":"fail","p":"nope"})", R"({"t":"reply","id":16,"e":"nope"})"},
      // A failure without text reads as a success without result.
      {R"({"id":17,"n":"fail","p":""})", R"({"t":"reply","id":17})"},
      {R"({"id":18,"n":"echo","p":18446744073709551615})", R"({"t":"reply","id":18,"p":18446744073709551615})"},
      {R"({"id":18446744073709551615,"n":"fast"})", R"({"t":"reply","id":18446744073709551615,"p":"fast"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.request, run), c.reply) << c.request;
}

TEST(WorkerServe, UnreadableLinesAreLoggedAndGetNoReply) {
  Started run;
  // Nine lines, matched by the count of nine log lines below. 18446744073709551616 is one more
  // than the largest 64-bit number. Several of them hold a readable id and still get no reply,
  // because the line as a whole cannot be read.
  for (std::string bad : {"not json", "[1]", R"({"id":-1,"n":"fast"})", R"({"id":"1","n":"fast"})",
                          R"({"id":1.5,"n":"fast"})", R"({"id":18446744073709551616})", R"({"n":5})",
                          R"({"id":1,"n":"fast"} x)", R"({"id":1,"n":"echo","p":{"a":}})"})
    ASSERT_TRUE(run->send(bad));
  // The next reply is the first one written: nothing answered the bad lines.
  EXPECT_EQ(reply(R"({"id":2,"n":"fast"})", run), R"({"t":"reply","id":2,"p":"fast"})");
  // Waits for the log line because standard error is a separate stream: the reply on standard
  // output says nothing about how much of the log has arrived.
  ASSERT_TRUE(run->err.waitForText("ignoring an unreadable request: "));
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  EXPECT_EQ(run->err.count("ignoring an unreadable request: "), 9u);
  EXPECT_TRUE(run->out.pending().empty());
}

TEST(WorkerServe, CarriageReturnsAndALastLineWithoutLineFeedAreRequests) {
  Started run;
  // Sent raw so that the test decides about the line ends: the first line ends in CR LF, the
  // second just stops where the input does.
  ASSERT_TRUE(run->sendRaw("{\"id\":1,\"n\":\"fast\"}\r\n{\"id\":2,\"n\":\"fast\"}"));
  run->closeInput();
  // The two requests run in tasks of their own and may finish in either order, so the replies are
  // compared as a set.
  std::set<std::string> got = {run->nextReply().value_or(""), run->nextReply().value_or("")};
  EXPECT_EQ(got, (std::set<std::string>{R"({"t":"reply","id":1,"p":"fast"})", R"({"t":"reply","id":2,"p":"fast"})"}));
  EXPECT_EQ(run->waitExit(), 0);
}

TEST(WorkerServe, ASlowRequestDoesNotHoldUpAFastOneAndItsCancelledReplyStillComes) {
  Started run;
  // Ten minutes is far longer than the test waits, so this request can only end through its
  // cancellation. The fast reply arriving first then shows that the second request did not queue
  // behind it.
  ASSERT_TRUE(run->send(R"({"id":1,"n":"slow","p":{"ms":600000}})"));
  EXPECT_EQ(reply(R"({"id":2,"n":"fast"})", run), R"({"t":"reply","id":2,"p":"fast"})");
  ASSERT_TRUE(run->send(R"({"t":"cancel","id":1})"));
  EXPECT_EQ(run->nextReply(), R"({"t":"reply","id":1,"p":{"cancelled":true,"ms":600000}})");
}

TEST(WorkerServe, CancelsThatMatchNoRunningRequestChangeNothing) {
  Started run;
  EXPECT_EQ(reply(R"({"id":1,"n":"fast"})", run), R"({"t":"reply","id":1,"p":"fast"})");
  // After the reply, for an unknown number, without a number, and with 0.
  for (std::string cancel : {R"({"t":"cancel","id":1})", R"({"t":"cancel","id":99})", R"({"t":"cancel"})",
                             R"({"t":"cancel","id":0})"})
    ASSERT_TRUE(run->send(cancel));
  // A request without a number cannot be cancelled.
  ASSERT_TRUE(run->send(R"({"n":"slow","p":{"ms":300}})"));
  // Number 0 is what a missing number amounts to, so this line must not be taken as meant for the
  // request without a number that is running now. That one sleeps its full 300 ms and reports
  // cancelled as false.
  ASSERT_TRUE(run->send(R"({"t":"cancel","id":0})"));
  EXPECT_EQ(run->nextReply(), R"({"t":"reply","p":{"cancelled":false,"ms":300}})");
  EXPECT_EQ(reply(R"({"id":2,"n":"fast"})", run), R"({"t":"reply","id":2,"p":"fast"})");
}

TEST(WorkerServe, ALaterRequestWithTheSameNumberCanStillBeCancelled) {
  Started run;
  ASSERT_TRUE(run->send(R"({"id":5,"n":"slow","p":{"ms":200}})"));
  // Sent while the first is still in its 200 ms, so both are running under number 5. With ten
  // minutes to go, the second can report cancelled as true only if the cancel line sent after the
  // first reply finds it.
  ASSERT_TRUE(run->send(R"({"id":5,"n":"slow","p":{"ms":600000}})"));
  // The first one ends on its own; its end must not drop the second one's entry.
  EXPECT_EQ(run->nextReply(), R"({"t":"reply","id":5,"p":{"cancelled":false,"ms":200}})");
  ASSERT_TRUE(run->send(R"({"t":"cancel","id":5})"));
  EXPECT_EQ(run->nextReply(), R"({"t":"reply","id":5,"p":{"cancelled":true,"ms":600000}})");
}

TEST(WorkerServe, EndOfInputCancelsRunningRequestsWhoseRepliesAreStillWritten) {
  Started run;
  ASSERT_TRUE(run->send(R"({"id":1,"n":"slow","p":{"ms":600000}})"));
  ASSERT_TRUE(run->send(R"({"id":2,"n":"slow","p":{"ms":600000}})"));
  // No cancel line is sent: closing the input is what sets both tokens. The output stays open, so
  // the handlers' own replies can still be written before the process ends.
  run->closeInput();
  std::set<std::string> got = {run->nextReply().value_or(""), run->nextReply().value_or("")};
  EXPECT_EQ(got, (std::set<std::string>{R"({"t":"reply","id":1,"p":{"cancelled":true,"ms":600000}})",
                                         R"({"t":"reply","id":2,"p":{"cancelled":true,"ms":600000}})"}));
  EXPECT_EQ(run->waitExit(), 0);
  // Both handlers heeded their tokens, so the drain ended early and the message about leaving a
  // handler behind must be absent.
  EXPECT_EQ(run->err.count("did not stop"), 0u);
}

TEST(WorkerServe, AHandlerThatIgnoresItsTokenIsLeftBehindAfterTheDrainLimit) {
  EXPECT_EQ(WorkerOptions{}.drainLimit, std::chrono::seconds(5));
  // Shortens the drain from its default of five seconds to 300 ms, so that the test sees the limit
  // pass without a long wait.
  Started run({"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "HALVO_TEST_DRAIN_MS=300"});
  ASSERT_TRUE(run->send(R"({"id":1,"n":"stubborn","p":{"ms":600000}})"));
  // Lines are read in order, so a reply to the second request proves the stubborn one has been
  // read before the input is closed.
  EXPECT_EQ(reply(R"({"id":2,"n":"fast"})", run), R"({"t":"reply","id":2,"p":"fast"})");
  auto closed = Clock::now();
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  // It did wait: the clock here started before the worker's.
  EXPECT_GE(Clock::now() - closed, std::chrono::milliseconds(300));
  run->err.waitForEnd();
  EXPECT_THAT(run->err.all(), ::testing::Contains("a handler did not stop within 300ms; exiting anyway"));
  // The abandoned request gets no reply at all: its handler was still running when the process
  // ended.
  EXPECT_TRUE(run->out.pending().empty());
}

TEST(WorkerServe, APanickingHandlerGetsAFailureReplyAndTheWorkerGoesOn) {
  Started run;
  EXPECT_EQ(reply(R"({"id":1,"n":"panic"})", run), R"({"t":"reply","id":1,"e":"handler panicked: boom"})");
  EXPECT_EQ(reply(R"({"id":2,"n":"panic","p":{"message":"it broke"}})", run),
            R"({"t":"reply","id":2,"e":"handler panicked: it broke"})");
  // A thrown value that is not a std::exception has no message to quote, so the reply falls back
  // to a fixed text.
  EXPECT_EQ(reply(R"({"id":3,"n":"panic","p":{"nonstd":true}})", run),
            R"({"t":"reply","id":3,"e":"handler panicked: unknown exception"})");
  EXPECT_EQ(reply(R"({"n":"panic"})", run), R"({"t":"reply","e":"handler panicked: boom"})");
  EXPECT_EQ(reply(R"({"id":4,"n":"fast"})", run), R"({"t":"reply","id":4,"p":"fast"})");
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  run->err.waitForEnd();
  // Two, because request 1 and the request without a number both threw the default message; each
  // failure is logged as well as answered.
  EXPECT_EQ(run->err.count("handler panicked: boom"), 2u);
  EXPECT_EQ(run->err.count("handler panicked: it broke"), 1u);
}

TEST(WorkerServe, QuietSilencesTheLogButNotTheReplies) {
  // Every source of log lines is provoked in turn: a state that fails to encode on each 20 ms
  // check, an unreadable line, a throwing handler and a handler that logs. The final check then
  // has something to silence.
  Started run({"HALVO_SERVE=1", "HALVO_TEST_STATE=broken", "HALVO_TEST_STATE_MS=20"}, {"-quiet"});
  ASSERT_TRUE(run->send("junk"));
  EXPECT_EQ(reply(R"({"id":1,"n":"panic"})", run), R"({"t":"reply","id":1,"e":"handler panicked: boom"})");
  EXPECT_EQ(reply(R"({"id":2,"n":"log","p":{"text":"hello"}})", run), R"({"t":"reply","id":2})");
  EXPECT_EQ(reply(R"({"id":3,"n":"stubborn","p":{"ms":1}})", run),
            R"({"t":"reply","id":3,"p":{"cancelled":false,"ms":1}})");
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  // An empty log proves something only once the stream has ended; before that a late line could
  // still be on its way.
  run->err.waitForEnd();
  EXPECT_THAT(run->err.all(), ::testing::IsEmpty());
}

TEST(WorkerServe, StrayPrintsGoToStandardErrorWhileServing) {
  Started run;
  // Replies share standard output with nothing else while serving. A handler's print must
  // therefore land on standard error, or it would break up the stream of envelopes that a client
  // reads line by line.
  EXPECT_EQ(reply(R"({"id":1,"n":"print","p":{"text":"a stray line"}})", run), R"({"t":"reply","id":1})");
  EXPECT_TRUE(run->err.waitForText("a stray line"));
  EXPECT_EQ(reply(R"({"id":2,"n":"log","p":{"text":"a log line"}})", run), R"({"t":"reply","id":2})");
  EXPECT_TRUE(run->err.waitForText("a log line"));
}

TEST(WorkerServe, AnOverlongLineEndsServingWithAReadFailure) {
  Started run;
  EXPECT_EQ(reply(R"({"id":1,"n":"fast"})", run), R"({"t":"reply","id":1,"p":"fast"})");
  // Sixteen bytes over the limit and no line feed, so the reader runs past the limit without
  // finding the end of the line. Unlike an unreadable line, which is skipped, this ends serving.
  std::string huge(kMaxLineBytes + 16, 'x');
  run->sendRaw(huge);  // may fail part-way once the worker stops reading
  run->closeInput();
  // The test worker logs what serve returned and exits 1.
  EXPECT_EQ(run->waitExit(), 1);
  run->err.waitForEnd();
  bool found = false;
  // Matches only the start of the line, because the cause after the colon is not what this test
  // pins down.
  for (const auto& l : run->err.all()) found = found || l.rfind("halvo: reading requests: ", 0) == 0;
  EXPECT_TRUE(found) << ::testing::PrintToString(run->err.all());
}

TEST(WorkerServe, ALineOfFifteenMegabytesIsServedAndNormalTrafficFollows) {
  Started run;
  // 15 << 20 is 15728640 bytes of padding in a member the envelope does not know. The line has to
  // be read in full and the padding dropped, leaving an ordinary request.
  std::string big = R"({"id":1,"n":"fast","padding":")" + std::string(15u << 20, 'x') + "\"}";
  ASSERT_TRUE(run->send(big));
  EXPECT_EQ(run->nextReply(), R"({"t":"reply","id":1,"p":"fast"})");
  for (int id = 2; id < 5; id++) {
    auto want = fmt::format(R"({{"t":"reply","id":{},"p":"fast"}})", id);
    EXPECT_EQ(reply(fmt::format(R"({{"id":{},"n":"fast"}})", id), run), want);
  }
}

// ---- under load ----

// How many threads the process has now; nullopt where /proc does not tell.
std::optional<int> threadsOf(pid_t pid) {
  // Where the file cannot be opened the first getline fails and the result is nullopt. The caller
  // counts that as 0, so the thread limit is not really tested on such a system.
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  // The line did not turn up. When it does, atoi starts after the eight characters of "Threads:"
  // and skips the blanks before the number.
  return std::nullopt;
}

// Thread starts that fail are injected (next test) rather than provoked with an
// address-space limit: under such a limit glibc's per-thread malloc arenas take
// the space long before the threads do, and then any allocation may fail, so a
// test of that kind fails for reasons other than starting tasks. A process limit
// (RLIMIT_NPROC) would be exact, but it does not bind root, which CI runs as.
TEST(WorkerLoad, ABurstBeyondTheTaskLimitIsAnsweredOnceEachWhileCancelsActAtOnce) {
  // The slow ones fill every task and queue some more; the fast ones queue behind them.
  constexpr std::uint64_t kSlow = kRequestTaskLimit + 44, kAll = 1500;
  Started run;
  std::string burst;
  // kSlow is 64 + 44 = 108: requests 1 to 64 can take every task, 65 to 108 wait, and the 1392
  // fast ones up to 1500 wait behind them. Nothing moves until a slow one ends.
  for (std::uint64_t id = 1; id <= kAll; id++)
    burst += id <= kSlow ? fmt::format(R"({{"id":{},"n":"slow","p":{{"ms":600000}}}})""\n", id)
                         : fmt::format(R"({{"id":{},"n":"fast"}})""\n", id);
  ASSERT_TRUE(run->sendRaw(burst));
  // Only cancel lines end the slow ones, so every reply below proves they act
  // while requests wait.
  std::string cancels;
  for (std::uint64_t id = 1; id <= kSlow; id++) cancels += fmt::format(R"({{"t":"cancel","id":{}}})""\n", id);
  // Goes out after the whole burst, so the worker must have read all 1500 requests to reach it.
  // That works only if reading goes on while every task is taken.
  ASSERT_TRUE(run->sendRaw(cancels));

  std::map<std::uint64_t, Envelope> replies;
  int mostThreads = 0;
  for (std::uint64_t i = 0; i < kAll; i++) {
    auto line = run->nextReply();
    ASSERT_TRUE(line) << replies.size() << " replies; log: " << ::testing::PrintToString(run->err.all());
    auto env = decodeEnvelope(*line);
    ASSERT_TRUE(env) << *line;
    // The replies come in no fixed order, so they are kept by number. emplace reports false when
    // the number is already there, which turns a request answered twice into a failure of the
    // test.
    EXPECT_TRUE(replies.emplace(env->id, *env).second) << "a second reply " << *line;
    // Sampled at each reply, so it may miss a short peak but cannot report more threads than there
    // were.
    mostThreads = std::max(mostThreads, threadsOf(run->pid()).value_or(0));
  }
  // The serving loop's thread, the request tasks, and room for a sanitizer's own.
  EXPECT_LE(mostThreads, static_cast<int>(kRequestTaskLimit) + 3);
  // Numbers up to 108 must carry the slow handler's own payload, also those cancelled before a
  // task was free: a cancel line sets the token, and the handler still runs and answers. This
  // differs from the end of input, where a waiting request is answered without its handler.
  for (const auto& [id, r] : replies)
    EXPECT_EQ(r.payload, id <= kSlow ? R"({"cancelled":true,"ms":600000})" : R"("fast")") << id << " " << r.error;
  // Shows that the tasks held by the slow requests came free again and that the queue has drained.
  EXPECT_EQ(reply(R"({"id":9999,"n":"fast"})", run), R"({"t":"reply","id":9999,"p":"fast"})");
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
}

TEST(WorkerLoad, ARequestForWhichNoTaskCanStartGetsAFailureAndTheWorkerGoesOn) {
  // The first two task starts fail. With no state there is no emitter whose own start would use up
  // one of them, so the failures fall on the first two requests and the third is served.
  Started run({"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "HALVO_TEST_FAILED_STARTS=2"});
  const std::string cause = "halvo: the worker could not start the request: pthread_create: resource temporarily unavailable";
  EXPECT_EQ(reply(R"({"id":1,"n":"fast"})", run), fmt::format(R"({{"t":"reply","id":1,"e":"{}","c":"failed"}})", cause));
  // Without a number there is nothing to tie the failure to, yet it is still answered, as a reply
  // without id.
  EXPECT_EQ(reply(R"({"n":"slow","p":{"ms":1}})", run), fmt::format(R"({{"t":"reply","e":"{}","c":"failed"}})", cause));
  EXPECT_EQ(reply(R"({"id":3,"n":"fast"})", run), R"({"t":"reply","id":3,"p":"fast"})");
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  run->err.waitForEnd();
  EXPECT_EQ(run->err.count(cause), 2u);
}

TEST(WorkerLoad, RequestsStillWaitingForATaskWhenTheInputEndsAreAnsweredCancelledAtOnce) {
  // Handlers that ignore their cancellation hold every task for longer than
  // the test waits, and the end of input waits for them as long: only an
  // answer given at once can arrive.
  Started run({"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "HALVO_TEST_DRAIN_MS=600000"});
  constexpr std::uint64_t kBusy = kRequestTaskLimit, kWaiting = 40;
  // Different kinds, since a waiting request must be answered without its handler running,
  // whatever that handler would do. The choice is id % 4: request 65 is a slow one, 66 an echo, 67
  // an add, 68 a fast one.
  const std::string waitingKinds[] = {R"("n":"fast")", R"("n":"slow","p":{"ms":1})", R"("n":"echo","p":[1])",
                                      R"("n":"add","p":{"n":1})"};
  std::string burst;
  for (std::uint64_t id = 1; id <= kBusy; id++)
    burst += fmt::format(R"({{"id":{},"n":"stubborn","p":{{"ms":600000}}}})""\n", id);
  for (std::uint64_t id = kBusy + 1; id <= kBusy + kWaiting; id++)
    burst += fmt::format(R"({{"id":{},{}}})""\n", id, waitingKinds[id % std::size(waitingKinds)]);
  burst += R"({"n":"fast"})""\n";  // one without a number
  ASSERT_TRUE(run->sendRaw(burst));
  run->closeInput();

  std::set<std::string> got;
  // Runs 41 times, up to and including kWaiting: 40 numbered requests and the one without a
  // number. The 64 stubborn ones still hold their tasks and send nothing.
  for (std::uint64_t i = 0; i <= kWaiting; i++) {
    auto line = run->nextReply();
    ASSERT_TRUE(line) << got.size() << " answered; log: " << ::testing::PrintToString(run->err.all());
    got.insert(*line);
  }
  // The text of a cancelled token, not a handler's payload: a fast or echo reply in its place
  // would mean the handler had been run after the input ended.
  std::set<std::string> want = {R"({"t":"reply","e":"context canceled"})"};
  for (std::uint64_t id = kBusy + 1; id <= kBusy + kWaiting; id++)
    want.insert(fmt::format(R"({{"t":"reply","id":{},"e":"context canceled"}})", id));
  EXPECT_EQ(got, want);
}

TEST(WorkerLoad, ATaskThatRunsOutOfMemoryAnswersWithAFailureAndTheWorkerGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Skipped before the worker is started, as neither the limit nor the thrown failure that the
  // test relies on holds under a sanitizer.
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit here, and its allocator ends the "
                  "process when memory runs out instead of throwing";
#endif
  TempDir home;
  // The test worker's hog takes all there is under this limit and holds it
  // until this FIFO is opened for writing: its failure is answered while
  // nothing at all can be allocated.
  const std::string release = home.path() + "/release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // The limit is 600 << 20, or 629145600 bytes of address space. It applies to the worker alone,
  // so the test process can still allocate while the worker cannot.
  WorkerProcess w(HALVO_TEST_WORKER, {}, childEnv(home.path(), {"HALVO_SERVE=1", "HALVO_TEST_STATE=none"}), nullptr,
                  {{RLIMIT_AS, rlim_t{600} << 20}});
  const Error outOfMemory("halvo: the worker ran out of memory for this request");
  int round = 0;
  // Once with number 1 and once with 0, which stands for no number: the member is then left out of
  // the request, and the expected reply has none either.
  for (std::uint64_t id : {std::uint64_t{1}, std::uint64_t{0}}) {
    std::string number = id == 0 ? "" : fmt::format(R"("id":{},)", id);
    ASSERT_TRUE(w.send(fmt::format(R"({{{}"n":"hog","p":{{"release":"{}"}}}})", number, release)));
    ASSERT_EQ(w.nextReply(), encodeEnvelope(failedReply(id, outOfMemory)))
        << "log: " << ::testing::PrintToString(w.err.all());
    // Local to the round, so the write end is closed before the next one. A FIFO still open for
    // writing would let the second hog go at once instead of holding its memory.
    UniqueFd opened;
    ASSERT_TRUE(testing::eventually([&] {
      // With O_NONBLOCK, opening a FIFO for writing fails until some process has it open for
      // reading. The retries therefore end when the hog is waiting at the other end; a blocking
      // open could hang the test.
      opened = UniqueFd(::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return static_cast<bool>(opened);
    }));
    ++round;
    // The count runs over both rounds, so it must equal the round's number. Waiting for it
    // matters: until the memory is released, the next request could fail for want of memory too.
    ASSERT_TRUE(testing::eventually([&] { return w.err.count("hog: let the memory go") == static_cast<std::size_t>(round); }));
    auto fast = fmt::format(R"({{"id":{},"n":"fast"}})", 10 + id);
    ASSERT_TRUE(w.send(fast));
    EXPECT_EQ(w.nextReply(), fmt::format(R"({{"t":"reply","id":{},"p":"fast"}})", 10 + id));
  }
  EXPECT_EQ(w.err.count("a request ran out of memory"), 2u);
  w.closeInput();
  EXPECT_EQ(w.waitExit(), 0);
}

// Task threads have small stacks: the deepest payload the wire allows is
// still read, written and parsed on one.
TEST(WorkerLoad, TheDeepestPayloadIsHandledOnATaskStack) {
  Started run;
  // 1020 opening and 1020 closing brackets, each level one more step of recursion for a parser
  // that descends into the value.
  constexpr int kDepth = 1020;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(reply(fmt::format(R"({{"id":1,"n":"echo","p":{}}})", deep), run),
            fmt::format(R"({{"t":"reply","id":1,"p":{}}})", deep));
  // echo just hands the payload back, while fail has to look into it for a message. A nested list
  // is not one, so the answer is the default text.
  EXPECT_EQ(reply(fmt::format(R"({{"id":2,"n":"fail","p":{}}})", deep), run),
            R"({"t":"reply","id":2,"e":"the request failed"})");
}

// ---- not serving ----

TEST(WorkerNotServing, JsonWritesEventsAndReadsNothing) {
  Started run({"HALVO_TEST_STATE_MS=20"}, {"-json"});
  // Started without HALVO_SERVE, so the flag alone makes the events appear.
  EXPECT_EQ(run->out.next(), R"({"t":"event","p":{"text":"","count":0}})");
  // A request on standard input is never read: no reply, no change.
  ASSERT_TRUE(run->send(R"({"id":1,"n":"set","p":{"text":"x"}})"));
  run->closeInput();
  // Fifteen checks of the state at 20 ms each: had the set request been read, its change would
  // have shown up as an event by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(run->running());
  EXPECT_TRUE(run->out.pending().empty());
}

TEST(WorkerNotServing, WithoutJsonNothingIsWrittenAndServeNeverReturns) {
  Started run(std::vector<std::string>{"HALVO_TEST_STATE_MS=20", "HALVO_TEST_START_LOG=started"});
  // This worker writes nothing to standard output, so its start message on standard error is the
  // sign that it is up; silence before that would prove nothing.
  ASSERT_TRUE(run->err.waitForText("started"));
  run->closeInput();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(run->running());
  EXPECT_TRUE(run->out.pending().empty());
}

// ---- the published state ----

TEST(WorkerState, EventsGoOutOnChangeOnlyAndCarryTheWholeState) {
  // Leaves out HALVO_TEST_STATE=none, so this worker has a state to publish, and compares it every
  // 20 ms.
  Started run({"HALVO_SERVE=1", "HALVO_TEST_STATE_MS=20"});
  // The first check always sends.
  EXPECT_EQ(run->nextEvent(), R"({"t":"event","p":{"text":"","count":0}})");
  EXPECT_EQ(reply(R"({"id":1,"n":"set","p":{"text":"a"}})", run), R"({"t":"reply","id":1,"p":{"text":"a","count":0}})");
  EXPECT_EQ(run->nextEvent(), R"({"t":"event","p":{"text":"a","count":0}})");
  // The same text again is no change.
  EXPECT_EQ(reply(R"({"id":2,"n":"set","p":{"text":"a"}})", run), R"({"t":"reply","id":2,"p":{"text":"a","count":0}})");
  EXPECT_EQ(reply(R"({"id":3,"n":"get"})", run), R"({"t":"reply","id":3,"p":{"text":"a","count":0}})");
  // A change outside any request (as a timer makes) goes out too.
  EXPECT_EQ(reply(R"({"id":4,"n":"bump"})", run), R"({"t":"reply","id":4})");
  // Also proves that the repeated text sent no event: an extra one would still be first in line
  // and be read here with count 0.
  EXPECT_EQ(run->nextEvent(), R"({"t":"event","p":{"text":"a","count":1}})");
  // A failing update keeps what it changed, and the change is published.
  EXPECT_EQ(reply(R"({"id":5,"n":"set","p":{"text":"half","fail":true}})", run),
            R"({"t":"reply","id":5,"e":"set failed after the change"})");
  // The error goes to the caller alone. The text was changed before the failure and is not rolled
  // back, so the next comparison sees a new state.
  EXPECT_EQ(run->nextEvent(), R"({"t":"event","p":{"text":"half","count":1}})");
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  run->out.waitForEnd();
  EXPECT_TRUE(run->out.pending().empty());
}

TEST(WorkerState, AStateThatCannotBeEncodedIsLoggedOnEveryTick) {
  Started run({"HALVO_SERVE=1", "HALVO_TEST_STATE=broken", "HALVO_TEST_STATE_MS=20"});
  // Three or more, because a failed attempt must not stop the emitter: it tries again on the next
  // check, and no event goes out in between.
  EXPECT_TRUE(testing::eventually([&] { return run->err.count("cannot encode the state: the state is broken") >= 3; }));
  run->closeInput();
  EXPECT_EQ(run->waitExit(), 0);
  run->out.waitForEnd();
  EXPECT_TRUE(run->out.pending().empty());
}

TEST(WorkerState, UpdatePayloadsAreCheckedEvenWithoutFields) {
  Started run;
  struct Case {
    std::string payload;
    bool ok;
  };
  // Each text is pasted into the envelope after the name, hence the leading comma; an empty one
  // leaves the payload out altogether. Missing, null and any object are accepted, unknown members
  // included. A list, a number, a string or a boolean is refused, although get has no fields to
  // fill.
  std::vector<Case> cases = {
      {"", true}, {R"(,"p":null)", true}, {R"(,"p":{})", true}, {R"(,"p":{"any":[1,{"x":2}]})", true},
      {R"(,"p":[1])", false}, {R"(,"p":3)", false}, {R"(,"p":"text")", false}, {R"(,"p":true)", false},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    std::string got = reply(fmt::format(R"({{"id":{},"n":"get"{}}})", id, c.payload), run);
    auto env = decodeEnvelope(got);
    ASSERT_TRUE(env) << got;
    EXPECT_EQ(env->id, id);
    if (c.ok) {
      EXPECT_EQ(env->payload, R"({"text":"","count":0})") << c.payload;
      EXPECT_EQ(env->error, "") << c.payload;
    } else {
      EXPECT_THAT(env->error, StartsWith("cannot read a get request: ")) << c.payload;
      EXPECT_EQ(env->payload, "") << c.payload;
    }
    id++;
  }
}

TEST(WorkerState, ConcurrentUpdatesAreAppliedOneAfterTheOther) {
  Started run;
  // The first holds the state's lock a while after its change; the second must
  // wait for it, and each reply shows the state as its own change left it.
  ASSERT_TRUE(run->send(R"({"id":1,"n":"add","p":{"n":1,"holdMs":300}})"));
  ASSERT_TRUE(run->send(R"({"id":2,"n":"add","p":{"n":10,"holdMs":300}})"));
  // Two tasks race for the lock, so the replies are kept by number and either order is accepted.
  std::map<std::uint64_t, std::int64_t> counts;
  for (int i = 0; i < 2; i++) {
    auto env = decodeEnvelope(run->nextReply().value_or(""));
    ASSERT_TRUE(env);
    struct S {
      std::string text;
      std::int64_t count = 0;
      HALVO_JSON_FIELDS(S, text, count)
    } s;
    ASSERT_TRUE(json::decode(env->payload, s)) << env->payload;
    counts[env->id] = s.count;
  }
  // Adding 1 and 10 makes the order visible in the sums: 1 then 11, or 10 then 11. A lost update
  // would give 1 and 10, and replies built after both changes would give 11 and 11.
  bool firstThenSecond = counts[1] == 1 && counts[2] == 11;
  bool secondThenFirst = counts[2] == 10 && counts[1] == 11;
  EXPECT_TRUE(firstThenSecond || secondThenFirst) << counts[1] << " " << counts[2];
}

// ---- version and flags ----

TEST(WorkerFlags, VersionPrintsAndExits) {
  struct Case {
    std::vector<std::string> env;
    std::string printed;
  };
  // Without the variable the test worker reports its own 1.2.3. Set but empty it gives an empty
  // version, for which 0.0.0 is printed.
  for (const auto& c : std::vector<Case>{{{}, "1.2.3"}, {{"HALVO_TEST_VERSION="}, "0.0.0"}, {{"HALVO_TEST_VERSION=9"}, "9"}}) {
    auto env = c.env;
    env.push_back("HALVO_SERVE=1");  // -version wins over serving
    Started run(env, {"-version"});
    EXPECT_EQ(run->waitExit(), 0);
    run->out.waitForEnd();
    EXPECT_EQ(run->out.all(), std::vector<std::string>{c.printed});
  }
}

TEST(WorkerFlags, BadFlagsExitWithStatusTwoAndUsage) {
  Started bad(std::vector<std::string>{}, {"-nope"});
  EXPECT_EQ(bad->waitExit(), 2);
  bad->err.waitForEnd();
  auto lines = bad->err.all();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "flag provided but not defined: -nope");
  EXPECT_THAT(lines, ::testing::Contains("    \temit the event stream as JSON on stdout"));

  // Asking for help prints the usage on standard error just as a bad flag does, but it is no
  // mistake, so the status is 0 instead of 2.
  Started help(std::vector<std::string>{}, {"-h"});
  EXPECT_EQ(help->waitExit(), 0);
  help->err.waitForEnd();
  EXPECT_THAT(help->err.all(), ::testing::Contains(StartsWith("Usage of ")));
}

// ---- the worker lock ----

TEST(WorkerLock, ASecondServingCopyRefusesEveryRequestAndExitsZeroAtTheEnd) {
  TempDir home;
  // Both processes get the same home and the same lock name; together these make them rivals for
  // one lock.
  auto env = childEnv(home.path(), {"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "HALVO_TEST_LOCK=app"});
  WorkerProcess first(HALVO_TEST_WORKER, {}, env);
  // A reply proves that the first worker has got past taking its lock. Without this wait the
  // second might win it, and the roles would be swapped.
  ASSERT_TRUE(first.send(R"({"id":1,"n":"fast"})"));
  ASSERT_EQ(first.nextReply(), R"({"t":"reply","id":1,"p":"fast"})");  // it holds the lock now

  WorkerProcess second(HALVO_TEST_WORKER, {}, env);
  // Names the process that holds the lock, so the expected text needs the first worker's pid.
  std::string text = fmt::format(
      "another copy of this worker is running, on its own or for another copy of the app: "
      "a worker is already running for this application (process {})",
      first.pid());
  std::string quoted = json::quote(text);
  // While refusing, the cancel line gets a reply too, under its own number, although a serving
  // worker answers none. The replies are then read in the order of the requests.
  for (std::string request : {R"({"id":1,"n":"fast"})", R"({"t":"cancel","id":2})", R"({"t":"ctl","id":3,"n":"stop"})"})
    ASSERT_TRUE(second.send(request));
  // An unreadable line has no number to refuse and gets nothing: the fourth reply read below
  // belongs to the request after it.
  ASSERT_TRUE(second.send("junk"));
  ASSERT_TRUE(second.send(R"({"n":"fast"})"));
  EXPECT_EQ(second.out.next(), R"({"t":"reply","id":1,"e":)" + quoted + R"(,"c":"already_running"})");
  EXPECT_EQ(second.out.next(), R"({"t":"reply","id":2,"e":)" + quoted + R"(,"c":"already_running"})");
  EXPECT_EQ(second.out.next(), R"({"t":"reply","id":3,"e":)" + quoted + R"(,"c":"already_running"})");
  EXPECT_EQ(second.out.next(), R"({"t":"reply","e":)" + quoted + R"(,"c":"already_running"})");
  second.closeInput();
  EXPECT_EQ(second.waitExit(), 0);
  second.out.waitForEnd();
  EXPECT_TRUE(second.out.pending().empty());

  // The first copy never noticed.
  ASSERT_TRUE(first.send(R"({"id":2,"n":"fast"})"));
  EXPECT_EQ(first.nextReply(), R"({"t":"reply","id":2,"p":"fast"})");
}

TEST(WorkerLock, ASecondCopyThatDoesNotServeExitsWithStatusThree) {
  TempDir home;
  WorkerProcess first(HALVO_TEST_WORKER, {},
                      childEnv(home.path(), {"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "HALVO_TEST_LOCK=app"}));
  ASSERT_TRUE(first.send(R"({"id":1,"n":"fast"})"));
  ASSERT_TRUE(first.nextReply());

  // -quiet does not silence it: the program cannot run at all.
  WorkerProcess second(HALVO_TEST_WORKER, {"-quiet"}, childEnv(home.path(), {"HALVO_TEST_LOCK=app"}));
  // Without serving there is no client to send refusals to, so the reason goes to standard error
  // and the status tells the caller.
  EXPECT_EQ(second.waitExit(), 3);
  second.err.waitForEnd();
  EXPECT_EQ(second.err.all(),
            std::vector<std::string>{fmt::format(
                "another copy of this worker is running, on its own or for its app: "
                "a worker is already running for this application (process {})",
                first.pid())});

  // Another lock name is another lock.
  WorkerProcess other(HALVO_TEST_WORKER, {}, childEnv(home.path(), {"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "HALVO_TEST_LOCK=other"}));
  ASSERT_TRUE(other.send(R"({"id":1,"n":"fast"})"));
  EXPECT_EQ(other.nextReply(), R"({"t":"reply","id":1,"p":"fast"})");
}

// ---- in process, on a private pair of streams ----

using Piped = testing::PipedWorker;

// Device and inode together identify an open file, so comparing the pair before and after shows
// whether a descriptor was pointed at something else.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
FileId fileOf(int fd) {
  struct stat st{};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

TEST(WorkerPiped, ServesOnItsOwnStreamsAndLeavesStandardOutputAlone) {
  ::setenv("HALVO_SERVE", "1", 1);  // ignored when streams are given
  FileId before = fileOf(STDOUT_FILENO);
  // Stays empty until serve() returns, which tells a worker that ended from one that did not. It
  // lives outside the block because it is read after the worker is gone.
  std::optional<Result<void>> served;
  {
    WorkerOptions opts;
    opts.stateInterval = std::chrono::milliseconds(10);
    Piped p(opts);
    ::unsetenv("HALVO_SERVE");
    EXPECT_TRUE(p.worker->serving());
    // A worker on the standard streams redirects stray prints; one with streams of its own must
    // not touch the test's standard output.
    EXPECT_EQ(fileOf(STDOUT_FILENO), before);

    struct Counter {
      int n = 0;
      HALVO_JSON_FIELDS(Counter, n)
    };
    auto state = State<Counter>::create(*p.worker, Counter{});
    // Makes "inc" a route that changes the state under its lock and answers with the new state. It
    // is registered before serve() starts, so the first request already finds it.
    update(*state, "inc", [](Counter& c) -> Result<void> {
      c.n++;
      return {};
    });
    std::thread serving([&] { served = p.worker->serve(); });

    EXPECT_EQ(p.replies->next(), R"({"t":"event","p":{"n":0}})");
    EXPECT_TRUE(p.send(R"({"id":1,"n":"inc"})"));
    // The event may come before or after the reply.
    EXPECT_EQ(p.replies->take([](const std::string& l) { return !testing::isEvent(l); }),
              R"({"t":"reply","id":1,"p":{"n":1}})");
    EXPECT_EQ(p.replies->take(testing::isEvent), R"({"t":"event","p":{"n":1}})");
    // Closes the test's end of the requests, which is the end of input for the worker. In the
    // other order the join would wait for a serve() that has no reason to return.
    p.requests.reset();
    serving.join();
  }
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served);
}

// A reader that fails after its first line.
class FailingReader final : public ByteReader {
 public:
  explicit FailingReader(Error e) : err_(std::move(e)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    // The second read fails instead of reporting the end, so the worker meets a broken stream
    // while request 1 is running.
    if (sent_) return fail(err_);
    std::string_view line = "{\"id\":1,\"n\":\"slow\"}\n";
    sent_ = true;
    // The line is 20 bytes long and is offered once, so the reader's buffer has to hold at least
    // that many for the request to arrive whole.
    std::size_t n = std::min(len, line.size());
    std::copy_n(line.data(), n, buf);
    return n;
  }

 private:
  Error err_;
  bool sent_ = false;
};

TEST(WorkerPiped, AReadFailureCancelsRunningRequestsAndIsReturnedWrapped) {
  Error cause("the wire snapped");
  auto out = makePipe();
  ASSERT_TRUE(out);
  WorkerOptions opts;
  opts.in = std::make_shared<FailingReader>(cause);
  opts.out = std::make_shared<FdWriter>(std::move(out->write));
  testing::LineCollector replies(std::move(out->read));
  auto w = newWorker(std::move(opts));
  struct Wait {
    int ms = 0;
    HALVO_JSON_FIELDS(Wait, ms)
  };
  handle<Wait, bool>(*w, "slow", [](const CancelToken& tok, Wait&) -> Result<bool> {
    // Returns true when the token is cancelled and false when the patience runs out, so the
    // reply's payload says which of the two happened.
    return tok.waitFor(testing::kPatience);
  });
  // Called on the test's own thread: the reader fails by itself, so no second thread is needed to
  // end the input.
  auto r = w->serve();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "halvo: reading requests: the wire snapped");
  // The text gained a prefix on the way up, but the original error must still be recognisable
  // inside it for callers that compare errors.
  EXPECT_TRUE(r.error().is(cause));
  EXPECT_EQ(replies.next(), R"({"t":"reply","id":1,"p":true})");
  w.reset();
}

TEST(WorkerPiped, RepliesThatAreNotJsonBecomeFailures) {
  Piped p;
  p.worker->router().add("raw", [](const CancelToken&, std::string_view payload) -> HandlerResult {
    // For payload 1 the handler returns valid JSON with a line feed in it. It has to be compacted,
    // since an envelope is one line and the feed would cut it in two. Any other payload gives text
    // that is no JSON, which becomes a failure under the request's number.
    return std::optional<std::string>(std::string(payload == "1" ? "{\"a\":\n 1}" : "not json"));
  });
  std::thread serving([&] { (void)p.worker->serve(); });
  EXPECT_TRUE(p.send(R"({"id":1,"n":"raw","p":1})"));
  EXPECT_EQ(p.replies->next(), R"({"t":"reply","id":1,"p":{"a":1}})");
  EXPECT_TRUE(p.send(R"({"id":2,"n":"raw"})"));
  auto got = p.replies->next().value_or("");
  EXPECT_THAT(got, StartsWith(R"({"t":"reply","id":2,"e":"cannot encode reply: )"));
  p.requests.reset();
  serving.join();
}

// An admitted route's requests, kept by the test until it answers them.
class Admitted {
 public:
  struct Request {
    std::string payload;
    CancelToken token;
    Reply reply;
    std::thread::id thread;
  };
  void take(const CancelToken& token, std::string_view payload, Reply reply) {
    {
      std::lock_guard lk(mu_);
      // The payload is copied because the request is kept long after this call, while the view
      // belongs to the caller. The thread's id is noted here, as this runs on the thread that
      // admits.
      requests_.push_back({std::string(payload), token, std::move(reply), std::this_thread::get_id()});
    }
    cv_.notify_all();
  }
  // The first n requests, once they have come.
  std::vector<Request> first(std::size_t n) {
    std::unique_lock lk(mu_);
    EXPECT_TRUE(cv_.wait_for(lk, testing::kPatience, [&] { return requests_.size() >= n; }));
    // The wait may time out, and its EXPECT lets the test go on, so the count is capped at what
    // has come. The result is a copy, which the test can use without holding the mutex.
    return {requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(std::min(n, requests_.size()))};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
};

std::string admittedRequests(int from, int to, std::string_view name) {
  std::string lines;
  // The payload repeats the number, so a handler that sees no request number can still tell which
  // request it was given.
  for (int id = from; id <= to; id++) lines += fmt::format(R"({{"id":{},"n":"{}","p":{}}})""\n", id, name, id);
  return lines;
}

// Admitted on the reading thread in the order they came, answered when the
// handler chooses, each once; a cancel line reaches the request's token.
TEST(WorkerPiped, AdmittedRequestsComeInOrderOnTheReadingThreadAndAreAnsweredLater) {
  Piped p;
  Admitted admitted;
  p.worker->router().admit("queued", [&](const CancelToken& tok, std::string_view payload, Reply reply) {
    admitted.take(tok, payload, std::move(reply));
  });
  std::thread serving([&] { (void)p.worker->serve(); });
  ASSERT_TRUE(writeAll(p.requests.get(), admittedRequests(1, 100, "queued")));
  auto got = admitted.first(100);
  ASSERT_EQ(got.size(), 100u);
  // With no request for a task among them, the reading stays on one thread.
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(got[i].payload, std::to_string(i + 1));
    EXPECT_EQ(got[i].thread, got[0].thread);
  }
  // A plain request is still served meanwhile.
  p.worker->router().add("fast", [](const CancelToken&, std::string_view) -> HandlerResult {
    return std::optional<std::string>("\"fast\"");
  });
  // The 100 admitted requests are unanswered and outnumber the 64 tasks. That this one is served
  // at once shows that they hold none.
  EXPECT_TRUE(p.send(R"({"id":200,"n":"fast"})"));
  EXPECT_EQ(p.replies->next(), R"({"t":"reply","id":200,"p":"fast"})");

  EXPECT_TRUE(p.send(R"({"t":"cancel","id":2})"));
  // Index 1 is request 2, as the numbers start at 1. Its token is set while that of request 1 is
  // untouched, so the cancel line reached just the one it names.
  ASSERT_TRUE(got[1].token.waitFor(testing::kPatience));
  EXPECT_FALSE(got[0].token.cancelled());
  got[1].reply(fail(ErrCancelled()));
  got[0].reply(std::optional<std::string>("\"one\""));
  got[0].reply(std::optional<std::string>("\"twice\""));  // a second answer is dropped
  // Request 2 was answered first and so comes first: replies follow the order of the answers, not
  // of the requests. Had the second answer to request 1 been written, it would turn up among the
  // lines read further down.
  EXPECT_EQ(p.replies->next(), R"({"t":"reply","id":2,"e":"halvo: the request was cancelled","c":"cancelled"})");
  EXPECT_EQ(p.replies->next(), R"({"t":"reply","id":1,"p":"one"})");
  // Answered, a request's token is done with.
  EXPECT_TRUE(got[0].token.cancelled());

  // The end of input cancels those still unanswered; serving ends once they are.
  p.requests.reset();
  // From index 2, which is request 3: the first two are already answered. Every remaining one
  // needs its answer, since serving waits for them until the drain limit.
  for (int i = 2; i < 100; i++) {
    ASSERT_TRUE(got[i].token.waitFor(testing::kPatience)) << i;
    got[i].reply(fail(ErrCancelled()));
  }
  serving.join();
  for (int id = 3; id <= 100; id++)
    EXPECT_EQ(p.replies->next(),
              fmt::format(R"({{"t":"reply","id":{},"e":"halvo: the request was cancelled","c":"cancelled"}})", id));
}

TEST(WorkerPiped, AnAdmittedHandlerThatThrowsGetsAFailureReplyAndOneThatRefusesItsPayloadToo) {
  Piped p;
  struct Count {
    int n = 0;
    HALVO_JSON_FIELDS(Count, n)
  };
  admit<Count>(*p.worker, "count", [](const CancelToken&, Count c, Reply reply) {
    // Throws without having used the reply, so the request would stay open if the worker did not
    // answer in the handler's place.
    if (c.n < 0) throw std::runtime_error("below zero");
    reply(std::optional<std::string>(std::to_string(c.n)));
  });
  std::thread serving([&] { (void)p.worker->serve(); });
  EXPECT_TRUE(p.send(R"({"id":1,"n":"count","p":{"n":-1}})"));
  EXPECT_EQ(p.replies->next(), R"({"t":"reply","id":1,"e":"handler panicked: below zero"})");
  // A string where a number belongs: the payload is refused before the handler is called, and the
  // failure names the route.
  EXPECT_TRUE(p.send(R"({"id":2,"n":"count","p":{"n":"x"}})"));
  EXPECT_THAT(p.replies->next().value_or(""), StartsWith(R"({"t":"reply","id":2,"e":"cannot read a count request: )"));
  EXPECT_TRUE(p.send(R"({"id":3,"n":"count","p":{"n":3}})"));
  EXPECT_EQ(p.replies->next(), R"({"t":"reply","id":3,"p":3})");
  p.requests.reset();
  serving.join();
}

}  // namespace
}  // namespace halvo
