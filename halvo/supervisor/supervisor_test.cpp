/*
 * Runs real child processes under a supervisor and checks, from the outside, how it numbers and
 * answers requests, restarts with backoff, stops, excludes a second supervisor and passes on
 * events. The children are either short sh scripts or a prebuilt test worker, chosen through the
 * options that the fixture fills in. The supervisor's callbacks feed a shared record under one
 * lock, and tests wait on that record rather than sleep, so what they assert has already happened.
 * Callbacks must be in the options before supervise() is called, the recording ones first, since
 * the ones added later wrap what is already there.
 */
#include "halvo/supervisor/supervisor.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/wire/json.hpp"
#include "halvo/testing/worker_process.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::CancelSource;
using halvo::CancelToken;
using halvo::Clock;
using halvo::Duration;
using halvo::RunState;
using halvo::Supervisor;
using halvo::SupervisorOptions;
using halvo::testing::eventually;
using halvo::testing::kPatience;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The build defines the macro as a path with a folder part: one test changes into its parent
// folder and starts the worker by a relative path.
const std::string kWorker = HALVO_TEST_WORKER;

// A worker written in sh that logs every input line to standard error, answers
// each request with its own number as the payload, never answers "hang",
// sends an event before its answer to "emit", and exits on "quit" (status 0)
// and "exit3" (status 3). The log shows exactly what the supervisor wrote.
const std::string kEchoScript = R"sh(
while IFS= read -r line; do
  printf '%s\n' "$line" >&2
  case "$line" in
    *'"t":"cancel"'*) continue ;;
    *'"n":"hang"'*) continue ;;
    *'"n":"emit"'*) printf '{"t":"event","p":"emitted"}\n' ;;
    *'"n":"quit"'*) exit 0 ;;
    *'"n":"exit3"'*) exit 3 ;;
  esac
  rest=${line#*\"id\":}
  id=${rest%%,*}
  id=${id%%\}*}
  printf '{"t":"reply","id":%s,"p":%s}\n' "$id" "$id"
done
)sh";

// Recorder keeps what a supervisor's callbacks report. Shared with the
// callbacks, so it outlives any task that might still call them.
struct Recorder {
  // Guards every other field here; cv is notified after each change made by a callback.
  std::mutex mu;
  std::condition_variable cv;
  // The time is taken inside the callback, so it marks the report and not the moment a test
  // looked. The backoff tests subtract these times.
  std::vector<std::pair<RunState, Clock::time_point>> states;
  std::vector<std::int64_t> restartsAtRestarting;  // restarts() as each restart began
  std::vector<std::string> logs;
  std::vector<std::string> events;
  // Weak because the callbacks own this record: a strong pointer would tie supervisor, callbacks
  // and record into a cycle. Empty until watch() is called.
  std::weak_ptr<Supervisor> sup;

  // Assigns the three callbacks outright, dropping any set before. Whatever chains to them, such
  // as HeldState, therefore has to be added after this call.
  static std::shared_ptr<Recorder> attach(SupervisorOptions& o) {
    auto r = std::make_shared<Recorder>();
    o.onStateChange = [r](RunState s) {
      // Stays -1 when the supervisor is not being watched yet or is already gone. Tests that check
      // the counts use workers that run for 100 ms or more, which leaves time for watch() before
      // the first restart.
      std::int64_t n = -1;
      if (s == RunState::Restarting) {
        // Only the pointer is fetched under the lock; restarts() is called after it is let go, so
        // this mutex is never held during a call into the supervisor and the two cannot deadlock.
        std::shared_ptr<Supervisor> sup;
        {
          std::lock_guard lk(r->mu);
          sup = r->sup.lock();
        }
        if (sup) n = sup->restarts();
      }
      std::lock_guard lk(r->mu);
      r->states.emplace_back(s, Clock::now());
      if (s == RunState::Restarting) r->restartsAtRestarting.push_back(n);
      r->cv.notify_all();
    };
    o.onLog = [r](std::string_view line) {
      std::lock_guard lk(r->mu);
      r->logs.emplace_back(line);
      r->cv.notify_all();
    };
    o.onEvent = [r](std::string_view payload) {
      std::lock_guard lk(r->mu);
      r->events.emplace_back(payload);
      r->cv.notify_all();
    };
    return r;
  }

  // Comes after supervise(), which takes the finished callbacks and only then returns the pointer
  // to keep.
  void watch(const std::shared_ptr<Supervisor>& s) {
    std::lock_guard lk(mu);
    sup = s;
  }

  // The predicate runs with mu held, so it reads the fields directly. It must not call logLines(),
  // timesOf() or another method that locks, as the mutex is not recursive. On a timeout the result
  // is the predicate's last value.
  template <class P>
  bool waitUntil(P&& pred, Duration timeout = kPatience) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [&] { return pred(); });
  }
  // The caller holds mu, either through waitUntil() or with a lock of its own.
  std::size_t countLocked(RunState s) const {
    return static_cast<std::size_t>(
        std::count_if(states.begin(), states.end(), [&](const auto& e) { return e.first == s; }));
  }
  // Counts reports since the start, not the present state: Running with n = 2 means that the
  // second run has begun, even if it has ended since. A short state is therefore not missed, as it
  // could be by polling state().
  bool waitState(RunState s, std::size_t n = 1, Duration timeout = kPatience) {
    return waitUntil([&] { return countLocked(s) >= n; }, timeout);
  }
  // Looks for the text inside any line logged so far, so a line that came before the wait began
  // counts too.
  bool waitLog(std::string_view text, Duration timeout = kPatience) {
    return waitUntil(
        [&] {
          return std::any_of(logs.begin(), logs.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
        },
        timeout);
  }
  // In order of report, so entry i is the (i+1)th time the state was entered. Returned as a copy,
  // to be used without the lock.
  std::vector<Clock::time_point> timesOf(RunState s) {
    std::lock_guard lk(mu);
    std::vector<Clock::time_point> out;
    for (const auto& [st, t] : states)
      if (st == s) out.push_back(t);
    return out;
  }
  std::vector<std::string> logLines() {
    std::lock_guard lk(mu);
    return logs;
  }
};

// HeldState holds up the supervisor's first report of one state until the test
// releases it. The supervisor moves on only after its report, so meanwhile a
// test looks at it while it certainly stands in that state. Added to the
// options before supervise(); reports chain, so several can be held in turn.
struct HeldState {
  // Copies of a Signal act on the same underlying signal: the callback fires and waits on its own
  // copies, while the test uses these members.
  halvo::Signal reached, release;

  HeldState(SupervisorOptions& o, RunState which) {
    // Captures copies and not `this`, so the callback stays valid even if it is called after this
    // object is gone.
    o.onStateChange = [next = o.onStateChange, which, reached = reached, release = release](RunState s) {
      // The earlier callback goes first, so the record already contains the state while the
      // supervisor is held in it.
      if (next) next(s);
      // fire() is true only the first time, so later reports of the same state go straight through
      // without waiting.
      if (s == which && reached.fire()) release.wait();
    };
  }
  // Lets the reporting thread go on even when a failed ASSERT leaves the test before it releases
  // the state itself.
  ~HeldState() { release.fire(); }
  bool waitReached() const { return reached.waitFor(kPatience); }
};

// GoogleTest builds a new fixture for each test, so each one starts with a home folder, and thus a
// lock folder, of its own.
class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = halvo::testing::childEnv(home.path());
    // The supervisor takes its lock in this process, so the lock folder must be
    // this test's own as well.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
  }

  SupervisorOptions testWorker(std::vector<std::string> extraEnv = {}) {
    SupervisorOptions o;
    o.path = kWorker;
    o.env = halvo::testing::childEnv(home.path(), extraEnv);
    return o;
  }
  SupervisorOptions shell(const std::string& script) {
    SupervisorOptions o;
    o.path = "/bin/sh";
    o.args = {"-c", script};
    o.env = env;
    return o;
  }

  // Polls the state, so it works without a Recorder but can miss a run shorter than the polling
  // interval. For such workers, and for a later run, use Recorder::waitState().
  static bool waitRunning(Supervisor& s, Duration timeout = kPatience) {
    return eventually([&] { return s.state() == RunState::Running; }, timeout);
  }

  halvo::testing::TempDir home;
  std::vector<std::string> env;
  // No source stands behind this token, so a call made with it ends by a reply or an error and not
  // by cancellation.
  CancelToken never;
};

// Signal 0 delivers nothing and only checks that the process exists. An ended child that has not
// been reaped still exists for kill(), so true means reaped as well as dead.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(RunStateText, NamesEveryStateAndUnknownForTheRest) {
  EXPECT_EQ(halvo::runStateText(RunState::Starting), "starting");
  EXPECT_EQ(halvo::runStateText(RunState::Running), "running");
  EXPECT_EQ(halvo::runStateText(RunState::Restarting), "restarting");
  EXPECT_EQ(halvo::runStateText(RunState::Stopped), "stopped");
  // The two casts give values past either end of the enumeration, which must yield a text rather
  // than read out of range.
  EXPECT_EQ(halvo::runStateText(static_cast<RunState>(4)), "unknown");
  EXPECT_EQ(halvo::runStateText(static_cast<RunState>(-1)), "unknown");
  EXPECT_EQ(fmt::format("{}", RunState::Running), "running");
}

TEST_F(SupervisorTest, RequestsAreNumberedFromOneAndNeverReusedAcrossRestarts) {
  auto o = shell(kEchoScript);
  o.backoff = 20ms;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(waitRunning(*sup));

  // The script sends the number back as the payload, so the result of a call is its request
  // number. For {"id":1,"n":"a","p":{}} it strips everything through "id":, then everything from
  // the first comma, and is left with 1.
  EXPECT_EQ(sup->call(never, "a", "{}"), "1");
  EXPECT_EQ(sup->call(never, "b", R"({"x": [1, 2]})"), "2");
  ASSERT_TRUE(rec->waitLog(R"({"id":2,"n":"b","p":{"x":[1,2]}})")) << "the payload travels compacted";

  // The worker ends without answering request 3: the caller is released, and
  // the next worker's first request continues the count.
  auto quit = sup->call(never, "quit", "null");
  ASSERT_FALSE(quit);
  EXPECT_TRUE(quit.error().is(halvo::ErrWorkerNotRunning()));
  // Waits for the second run, because a call made during the backoff would fail instead of taking
  // number 4.
  ASSERT_TRUE(rec->waitState(RunState::Running, 2));
  EXPECT_EQ(sup->call(never, "c", "{}"), "4");
  EXPECT_EQ(sup->request(never, "7"), "5");
  EXPECT_TRUE(rec->waitLog(R"({"id":5,"p":7})")) << "a request with an empty name carries no \"n\"";
}

TEST_F(SupervisorTest, RepliesFailuresAndPayloadsComeBackAsTheWorkerSentThem) {
  auto sup = halvo::supervise(testWorker());
  ASSERT_TRUE(waitRunning(*sup));

  // Spaces outside strings are lost on the way, so the comparison is with the compact form and not
  // with the text passed in.
  EXPECT_EQ(sup->call(never, "echo", R"( {"a" : [true, null, "x"]} )"), R"({"a":[true,null,"x"]})");
  EXPECT_EQ(sup->call(never, "fast", "{}"), R"("fast")");
  EXPECT_EQ(sup->call(never, "bump", "{}"), "") << "no result: empty text";

  // text() puts the library's own prefix before the worker's words; remoteMessage() is those words
  // alone.
  auto refused = sup->call(never, "fail", R"("not today")");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "halvo: worker refused the request: not today");
  EXPECT_EQ(refused.error().remoteMessage(), "not today");

  auto unknown = sup->call(never, "nap", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().remoteMessage(), R"(unsupported request type: "nap")");
}

TEST_F(SupervisorTest, InvalidPayloadTextIsRefusedBeforeAnythingIsSent) {
  auto o = shell(kEchoScript);
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(waitRunning(*sup));

  // Nothing at all, a value cut short, two values in a row and a broken literal: the text has to
  // be exactly one complete JSON value.
  for (std::string_view bad : {"", "{", "{} {}", "nul"}) {
    auto r = sup->call(never, "x", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().text(), StartsWith("halvo: cannot encode request: ")) << bad;
    EXPECT_FALSE(r.error().is(halvo::ErrWorkerNotRunning()));
  }
  EXPECT_EQ(sup->call(never, "x", "{}"), "1") << "no number was used by the refused requests";
}

TEST_F(SupervisorTest, TwoCallsAtOnceEachGetTheirOwnReply) {
  // A worker that answers "second" at once but "first" only when "release" comes.
  auto o = shell(R"sh(
while IFS= read -r line; do
  printf '%s\n' "$line" >&2
  rest=${line#*\"id\":}
  id=${rest%%,*}
  case "$line" in
    *'"n":"first"'*) held=$id ;;
    *'"n":"second"'*) printf '{"t":"reply","id":%s,"p":"second"}\n' "$id" ;;
    *'"n":"release"'*) printf '{"t":"reply","id":%s,"p":"first"}\n{"t":"reply","id":%s,"p":"release"}\n' "$held" "$id" ;;
  esac
done
)sh");
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(waitRunning(*sup));

  auto first = std::async(std::launch::async, [&] { return sup->call(never, "first", "{}"); });
  // Makes sure that "first" was read, and so has number 1, before "second" is sent as 2 and
  // "release" as 3. The answer to "release" is two lines, for 1 and then for 3.
  EXPECT_TRUE(rec->waitLog(R"("n":"first")"));
  EXPECT_EQ(sup->call(never, "second", "{}"), R"("second")");
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the first call still waits for its own reply";
  EXPECT_EQ(sup->call(never, "release", "{}"), R"("release")");
  EXPECT_EQ(first.wait_for(kPatience), std::future_status::ready);
  sup->stop();  // releases the first call, should its reply never have come
  EXPECT_EQ(first.get(), R"("first")");
}

TEST_F(SupervisorTest, CancellingAToken) {
  // The worker's input shows the cancel line, and the caller sees the cancellation.
  auto o = shell(kEchoScript);
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(waitRunning(*sup));

  CancelSource src;
  // Cancels only once the worker has logged the request, so the cancellation meets a call that is
  // waiting for its reply and not one still to be sent.
  std::thread canceller([&] {
    rec->waitLog(R"({"id":1,"n":"hang","p":{}})");
    src.cancel();
  });
  auto r = sup->call(src.token(), "hang", "{}");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(halvo::ErrCancelled()));
  // cancel() was given no reason, so the text ends with the default one.
  EXPECT_EQ(r.error().text(), "halvo: the request was cancelled: context canceled");
  EXPECT_TRUE(rec->waitLog(R"({"t":"cancel","id":1})"));
  // The cancel line names request 1 and takes no number of its own, so the next request is 2.
  EXPECT_EQ(sup->call(never, "x", "{}"), "2");
}

TEST_F(SupervisorTest, CancelReasonTravelsAndTheLateReplyIsDropped) {
  auto sup = halvo::supervise(testWorker());
  ASSERT_TRUE(waitRunning(*sup));

  // "stubborn" answers 300 ms later whatever happens; that answer must reach nobody.
  CancelSource src;
  // The token is cancelled before the call begins, and the reason given here becomes the end of
  // the error text.
  src.cancel(halvo::Error("context deadline exceeded"));
  auto r = sup->call(src.token(), "stubborn", R"({"ms":300})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(halvo::ErrCancelled()));
  EXPECT_EQ(r.error().text(), "halvo: the request was cancelled: context deadline exceeded");

  // The late reply to the cancelled number comes while this call waits.
  EXPECT_EQ(sup->call(never, "slow", R"({"ms":900})"), R"({"cancelled":false,"ms":900})");
}

TEST_F(SupervisorTest, AWorkerKilledWhileACallWaitsReleasesTheCall) {
  // The worker logs its process id first, then every line it reads.
  auto o = shell("echo $$ >&2\n" + kEchoScript);
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  // The first logged line is the process id, so indexing the log is valid only after this wait.
  ASSERT_TRUE(rec->waitUntil([&] { return !rec->logs.empty(); }));
  // $$ is the shell that runs the script, which is the very process the supervisor started, so a
  // signal to it ends the run.
  pid_t pid = std::stoi(rec->logLines()[0]);
  ASSERT_TRUE(waitRunning(*sup));

  std::thread killer([&] {
    // Once the worker has read the request, the call is waiting for its reply.
    EXPECT_TRUE(rec->waitLog(R"({"id":1,"n":"hang","p":{}})"));
    ::kill(pid, SIGKILL);
  });
  auto r = sup->call(never, "hang", "{}");
  killer.join();
  ASSERT_FALSE(r) << "never an empty success";
  EXPECT_TRUE(r.error().is(halvo::ErrWorkerNotRunning()));
  EXPECT_EQ(r.error().text(), "halvo: the worker is not running");
  EXPECT_TRUE(rec->waitLog("halvo: worker exited: signal: killed"));

  // An exit in the middle of a request does the same, and the worker comes back.
  ASSERT_TRUE(rec->waitState(RunState::Running, 2));
  auto exited = sup->call(never, "exit3", "{}");
  ASSERT_FALSE(exited);
  EXPECT_TRUE(exited.error().is(halvo::ErrWorkerNotRunning()));
  EXPECT_TRUE(rec->waitLog("halvo: worker exited: exit status 3"));
  ASSERT_TRUE(rec->waitState(RunState::Running, 3));
  // "hang" used 1 and "exit3" used 2, both without an answer, so this is 3 although it is the
  // third worker's first request.
  EXPECT_EQ(sup->call(never, "x", "{}"), "3");
}

TEST_F(SupervisorTest, ACallerWaitingAloneReadsTheOutputItselfForEveryoneUntilTheWorkerEnds) {
  auto o = shell("echo $$ >&2\n" + kEchoScript);
  auto rec = Recorder::attach(o);
  // Declared before the supervisor, since the callback below refers to both by reference.
  std::mutex mu;
  std::vector<std::thread::id> eventThreads;
  // Keeps the Recorder's callback and calls it last, after the inner lock is released, so the two
  // mutexes are never held together.
  o.onEvent = [&, record = o.onEvent](std::string_view payload) {
    {
      std::lock_guard lk(mu);
      eventThreads.push_back(std::this_thread::get_id());
    }
    record(payload);
  };
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(rec->waitUntil([&] { return !rec->logs.empty(); }));
  pid_t pid = std::stoi(rec->logLines()[0]);
  ASSERT_TRUE(waitRunning(*sup));

  // The first call waits alone; the second comes while it waits, so the first
  // caller reads the event and the second call's reply, and hands that over.
  std::thread::id alone;
  auto first = std::async(std::launch::async, [&] {
    alone = std::this_thread::get_id();
    return sup->call(never, "hang", "{}");
  });
  ASSERT_TRUE(rec->waitLog(R"({"id":1,"n":"hang","p":{}})"));
  // The script prints the event line before the reply, so both come through whichever thread is
  // reading. The reply must still reach this call although the first caller read it.
  EXPECT_EQ(sup->call(never, "emit", "{}"), "2");
  ASSERT_TRUE(rec->waitUntil([&] { return rec->events.size() == 1; }));
  EXPECT_EQ(sup->latest(), R"("emitted")");
  {
    std::lock_guard lk(mu);
    // Comparing with a list of one also shows that the event was delivered once.
    EXPECT_EQ(eventThreads, std::vector<std::thread::id>{alone}) << "the output was read by the waiting caller";
  }
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the first call still waits for its own reply";

  // The worker dies while that caller reads: the call is released, and the
  // next run serves as before.
  ::kill(pid, SIGKILL);
  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
  auto r = first.get();
  ASSERT_FALSE(r) << "never an empty success";
  EXPECT_TRUE(r.error().is(halvo::ErrWorkerNotRunning()));
  ASSERT_TRUE(rec->waitState(RunState::Running, 2));
  EXPECT_EQ(sup->call(never, "emit", "{}"), "3");
  EXPECT_TRUE(rec->waitUntil([&] { return rec->events.size() == 2; }));
}

TEST_F(SupervisorTest, ACallDuringARestartFailsAtOnceAndSucceedsOnceRunning) {
  auto o = testWorker();
  o.backoff = 1ms;
  auto rec = Recorder::attach(o);
  // With a backoff of 1 ms the restart would be over before a call could be made, so the
  // supervisor is held inside its report.
  HeldState restarting(o, RunState::Restarting);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(waitRunning(*sup));
  (void)sup->call(never, "exit", R"({"code":0})");
  ASSERT_TRUE(restarting.waitReached());

  auto during = sup->call(never, "fast", "{}");
  // Released before the assertions, so a failing one does not leave the supervisor held.
  restarting.release.fire();
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error().is(halvo::ErrWorkerNotRunning()));
  ASSERT_TRUE(rec->waitState(RunState::Running, 2));
  EXPECT_EQ(sup->call(never, "fast", "{}"), R"("fast")");
  EXPECT_TRUE(rec->logLines().empty()) << "an exit with status 0 gives no exit line";
}

TEST_F(SupervisorTest, AWorkerThatKeepsEndingIsRestartedWithDoublingBackoff) {
  // Each run lasts 100 ms and ends with status 0.
  auto o = shell("sleep 0.1");
  o.backoff = 40ms;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  rec->watch(sup);
  // The fifth start means that four whole waits have passed, which is what the loop below
  // measures.
  ASSERT_TRUE(rec->waitState(RunState::Starting, 5));
  sup->stop();

  auto starts = rec->timesOf(RunState::Starting);
  auto restarting = rec->timesOf(RunState::Restarting);
  ASSERT_GE(restarting.size(), 4u);
  for (std::size_t i = 0; i < 4; i++) {
    // Restart i waits 40 ms * 2^i after the end that came before it.
    auto wait = starts[i + 1] - restarting[i];
    // The waits are at least 40, 80, 160 and 320 ms, less 2 ms of tolerance. There is no upper
    // bound, since a loaded machine can only make them longer.
    EXPECT_GE(wait, 40ms * (1 << i) - 2ms) << "restart " << i;
  }
  std::lock_guard lk(rec->mu);
  // The count already includes the restart being reported, hence 1 for the first. Only four are
  // compared because a fifth may have begun before the stop.
  EXPECT_EQ(std::vector<std::int64_t>(rec->restartsAtRestarting.begin(), rec->restartsAtRestarting.begin() + 4),
            (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(rec->logs.empty()) << "status 0 gives no exit line";
  EXPECT_EQ(rec->states.back().first, RunState::Stopped);
}

TEST_F(SupervisorTest, BackoffStopsGrowingAtMaxBackoff) {
  auto o = shell("exit 0");
  o.backoff = 30ms;
  // The waits become 30 ms and then 60 ms nine times, 570 ms in all. Doubling without a limit
  // would need 30 ms * 1023, about 31 s, more than the 20 s the test waits.
  o.maxBackoff = 60ms;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  // Unbounded, the ten waits would take half a minute, the last alone 30 ms * 512.
  ASSERT_TRUE(rec->waitState(RunState::Starting, 11));
  sup->stop();
  auto starts = rec->timesOf(RunState::Starting);
  auto restarting = rec->timesOf(RunState::Restarting);
  // The tenth wait should be about 60 ms, against 15360 ms if unbounded. Half of that, 7680 ms,
  // tells the two apart even on a slow machine.
  EXPECT_LT(starts[10] - restarting[9], 30ms * 512 / 2);
}

TEST_F(SupervisorTest, AHealthyRunResetsTheRestartCount) {
  auto o = shell("sleep 0.3");
  o.backoff = 20ms;
  // Each run lasts 300 ms, twice this threshold, so every run counts as healthy and the restart
  // after it is number 1 again.
  o.healthy = 150ms;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  rec->watch(sup);
  ASSERT_TRUE(rec->waitState(RunState::Restarting, 3));
  sup->stop();
  std::lock_guard lk(rec->mu);
  for (std::size_t i = 0; i < 3; i++) EXPECT_EQ(rec->restartsAtRestarting[i], 1) << i;
}

TEST_F(SupervisorTest, FailingAndUnstartableWorkersAreRetriedWithAnExitLine) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string line;
    // False where the program cannot be started: such an attempt goes on to Restarting without
    // Running ever being reported.
    bool everRuns;
  };
  const Case cases[] = {
      {"/bin/sh", {"-c", "exit 1"}, "halvo: worker exited: exit status 1", true},
      {"/bin/sh", {"-c", "kill -9 $$"}, "halvo: worker exited: signal: killed", true},
      {home.path() + "/missing", {}, "halvo: worker exited: cannot start " + home.path() + "/missing: no such file or directory", false},
  };
  for (const auto& c : cases) {
    SupervisorOptions o;
    o.path = c.path;
    o.args = c.args;
    o.env = env;
    o.backoff = 10ms;
    o.maxBackoff = 20ms;
    auto rec = Recorder::attach(o);
    auto sup = halvo::supervise(o);
    ASSERT_TRUE(rec->waitState(RunState::Restarting, 3)) << c.line;
    // At least 3, because another restart may begin between the wait and this look.
    EXPECT_GE(sup->restarts(), 3) << c.line;
    sup->stop();
    auto logs = rec->logLines();
    ASSERT_GE(logs.size(), 3u) << c.line;
    EXPECT_EQ(logs[0], c.line);
    // Taken only now because logLines() above locks the same mutex; countLocked() needs it held.
    std::lock_guard lk(rec->mu);
    EXPECT_EQ(rec->countLocked(RunState::Running) > 0, c.everRuns) << c.line;
  }
}

TEST_F(SupervisorTest, StopDuringTheBackoffEndsAtOnce) {
  auto o = shell("exit 0");
  // 200 s of backoff against a stopWait of 20 s: stop() can finish in time only by interrupting
  // the wait.
  o.backoff = 10 * kPatience;
  o.stopWait = kPatience;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(rec->waitState(RunState::Restarting));
  auto began = Clock::now();
  sup->stop();
  EXPECT_LT(Clock::now() - began, o.stopWait) << "stop() gave up waiting";
  EXPECT_EQ(sup->state(), RunState::Stopped);
  std::lock_guard lk(rec->mu);
  EXPECT_EQ(rec->states.back().first, RunState::Stopped);
}

TEST_F(SupervisorTest, StopClosesTheInputAndAWorkerThatFinishesIsNotKilled) {
  auto o = testWorker();
  // Ending within these 20 s shows that no kill took place. stopWait is twice as long, so stop()
  // would still be waiting if a kill were needed.
  o.killAfter = kPatience;
  o.stopWait = 2 * kPatience;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(waitRunning(*sup));
  auto began = Clock::now();
  sup->stop();
  EXPECT_LT(Clock::now() - began, o.killAfter) << "the worker ends at its end of input";
  EXPECT_EQ(sup->state(), RunState::Stopped);
  EXPECT_TRUE(rec->logLines().empty()) << "it ended by itself, with status 0";

  auto late = sup->call(never, "fast", "{}");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(halvo::ErrWorkerNotRunning()));
  sup->stop();  // a second stop is harmless
}

TEST_F(SupervisorTest, AWorkerThatIgnoresTheEndOfItsInputIsKilledAfterKillAfter) {
  // exec puts sleep in the shell's place under the same process id, so the logged number is that
  // of the process to be killed. sleep does not read its input and so does not notice when it
  // closes.
  auto o = shell("echo $$ >&2; exec sleep 600");
  o.killAfter = 300ms;
  o.stopWait = kPatience;
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  ASSERT_TRUE(rec->waitUntil([&] { return !rec->logs.empty(); }));
  pid_t pid = std::stoi(rec->logLines()[0]);

  // A call waiting at the stop is released at once, not after the kill.
  std::atomic<bool> callDone{false};
  // Needs a thread of its own, since the script never replies and the call returns only through
  // the stop.
  std::thread caller([&] {
    auto r = sup->call(never, "x", "{}");
    EXPECT_TRUE(!r && r.error().is(halvo::ErrWorkerNotRunning()));
    callDone = true;
  });
  ASSERT_TRUE(eventually([&] { return sup->state() == RunState::Running; }));

  auto began = Clock::now();
  sup->stop();
  auto took = Clock::now() - began;
  caller.join();
  // At least 300 ms shows that the worker was given its full time before the kill.
  EXPECT_GE(took, o.killAfter);
  EXPECT_LT(took, o.stopWait) << "stop() gave up waiting";
  EXPECT_TRUE(callDone);
  EXPECT_EQ(sup->state(), RunState::Stopped);
  EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "killed and reaped";
}

TEST_F(SupervisorTest, AWorkerWhoseInputBreaksIsRestarted) {
  // Requests can no longer reach this worker, and it would run on for ever.
  auto o = shell("exec 0<&-; echo closed >&2; exec sleep 600");
  o.killAfter = 100ms;  // the next run ignores the stop as well
  auto rec = Recorder::attach(o);
  auto sup = halvo::supervise(o);
  rec->watch(sup);
  // The script writes this after closing its input. Without the wait, the request could still fit
  // into the open pipe and the write would succeed.
  ASSERT_TRUE(rec->waitLog("closed"));
  ASSERT_TRUE(waitRunning(*sup));

  auto r = sup->call(never, "x", "{}");
  EXPECT_TRUE(!r && r.error().is(halvo::ErrWorkerNotRunning()));
  // The process itself is still asleep, so only the failed write can have ended this run.
  EXPECT_TRUE(rec->waitState(RunState::Restarting)) << "the run ends";
  EXPECT_TRUE(rec->waitState(RunState::Running, 2)) << "and the next one starts";
  sup->stop();
}

TEST_F(SupervisorTest, TwoSupervisorsOfOneWorkerExcludeEachOther) {
  auto first = halvo::supervise(testWorker());
  EXPECT_FALSE(first->err());

  auto o = testWorker();
  o.stopWait = kPatience;
  auto rec = Recorder::attach(o);
  auto second = halvo::supervise(o);
  auto err = second->err();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(halvo::ErrAlreadyRunning()));
  // Both supervisors live in this process, so the holder named is the test itself: the lock also
  // excludes within one process.
  EXPECT_EQ(err->text(), fmt::format("a worker is already running for this application (process {})", ::getpid()));
  EXPECT_EQ(second->state(), RunState::Stopped);
  auto r = second->call(never, "fast", "{}");
  ASSERT_FALSE(r);
  // Calls give back the reason the supervisor never started, not the general error for a worker
  // that is not running.
  EXPECT_EQ(r.error().text(), err->text());
  auto began = Clock::now();
  second->stop();
  EXPECT_LT(Clock::now() - began, o.stopWait) << "nothing to wait for";
  {
    std::lock_guard lk(rec->mu);
    EXPECT_TRUE(rec->states.empty()) << "a supervisor that never started reports no change";
  }

  // A relative path names the same worker.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(kWorker).parent_path());
  auto relative = testWorker();
  relative.path = "./" + std::filesystem::path(kWorker).filename().string();
  // Has to happen while the folder is changed, as the relative path is resolved against it.
  auto third = halvo::supervise(relative);
  // Put back before the assertion, because the working folder belongs to the whole process and a
  // failed ASSERT would return with it changed.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(third->err());
  EXPECT_TRUE(third->err()->is(halvo::ErrAlreadyRunning()));

  // Once the first lets go, the worker can be supervised again.
  first->stop();
  // Made while the first object still exists and without polling, so the lock must be free by the
  // time stop() returns.
  auto fourth = halvo::supervise(testWorker());
  EXPECT_FALSE(fourth->err());
}

TEST_F(SupervisorTest, TheChildEnvironmentEndsWithServe) {
  // The kernel ends each entry with a zero byte. The expected texts therefore use the s suffix,
  // which keeps zeros that a plain C string would stop at.
  auto environOf = [](const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/environ", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  using namespace std::string_literals;

  {  // Given but empty: nothing else at all.
    auto o = testWorker();
    o.env = std::vector<std::string>{};
    auto sup = halvo::supervise(o);
    ASSERT_TRUE(waitRunning(*sup));
    auto pid = sup->call(never, "pid", "{}");
    ASSERT_TRUE(pid);
    // Compares the whole environment, so an inherited variable would fail it too.
    EXPECT_EQ(environOf(*pid), "HALVO_SERVE=1\0"s);
  }
  {  // Given: those, with an earlier HALVO_SERVE replaced.
    // Each case has its own block so that the previous supervisor is gone before this one asks for
    // the same worker's lock.
    auto o = testWorker();
    o.env = std::vector<std::string>{"A=1", "HALVO_SERVE=0", "B=2"};
    auto sup = halvo::supervise(o);
    ASSERT_TRUE(waitRunning(*sup));
    auto pid = sup->call(never, "pid", "{}");
    ASSERT_TRUE(pid);
    // The earlier entry is taken out of the middle and the new one goes at the end, while A and B
    // keep their order.
    EXPECT_EQ(environOf(*pid), "A=1\0B=2\0HALVO_SERVE=1\0"s);
  }
  {  // Absent: this process's own, and the working folder as given.
    auto o = testWorker();
    // No list at all is different from the empty list above: the child now inherits, including the
    // HOME that SetUp() put into this process.
    o.env.reset();
    o.dir = home.path();
    auto sup = halvo::supervise(o);
    ASSERT_TRUE(waitRunning(*sup));
    EXPECT_EQ(sup->call(never, "env", R"({"name":"HOME"})"), halvo::json::quote(home.path()));
    EXPECT_EQ(sup->call(never, "env", R"({"name":"HALVO_SERVE"})"), R"("1")");
    auto pid = sup->call(never, "pid", "{}");
    ASSERT_TRUE(pid);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + *pid + "/cwd"), home.path());
  }
}

TEST_F(SupervisorTest, LatestIsTheLastEventAlsoAcrossARestart) {
  auto o = testWorker();
  o.backoff = 1ms;
  auto rec = Recorder::attach(o);
  // The first run's output is read only after its start was reported, and the
  // next run starts only after the restart was reported.
  HeldState firstRun(o, RunState::Running);
  // Wraps the callback that already holds Running, so both holds and the Recorder work on the same
  // reports.
  HeldState firstRestart(o, RunState::Restarting);
  auto sup = halvo::supervise(o);
  EXPECT_EQ(sup->latest(), "");
  ASSERT_TRUE(firstRun.waitReached());
  EXPECT_EQ(sup->latest(), "") << "running, before any event";
  firstRun.release.fire();

  ASSERT_TRUE(sup->call(never, "set", R"({"text":"a"})"));
  // Polled because the event is separate from the reply, so the returned call alone does not show
  // that the event has been taken in.
  ASSERT_TRUE(eventually([&] { return sup->latest() == R"({"text":"a","count":0})"; }));
  ASSERT_TRUE(sup->call(never, "add", R"({"n":2})"));
  ASSERT_TRUE(eventually([&] { return sup->latest() == R"({"text":"a","count":2})"; }));
  EXPECT_TRUE(rec->waitUntil([&] { return !rec->events.empty() && rec->events.back() == R"({"text":"a","count":2})"; }));

  (void)sup->call(never, "exit", R"({"code":0})");
  // The supervisor now stands between two runs, so what latest() gives can only be left over from
  // the first one.
  ASSERT_TRUE(firstRestart.waitReached());
  EXPECT_EQ(sup->latest(), R"({"text":"a","count":2})") << "kept while the worker is away";
  firstRestart.release.fire();
  ASSERT_TRUE(eventually([&] { return sup->latest() == R"({"text":"","count":0})"; }))
      << "replaced by the new worker's first event";
}

}  // namespace
