// libhalvo seen the way the app sees it: through halvo.h alone, against the
// test worker program.

#include "halvo/bridge/halvo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kWorker = HALVO_TEST_WORKER;
using halvo::testing::eventually;
using halvo::testing::kPatience;

// Takes a text returned by the bridge and gives it back.
std::string take(char* text) {
  EXPECT_NE(text, nullptr);
  if (!text) return "<null>";
  std::string s(text);
  HalvoFree(text);
  return s;
}

std::string state() { return take(HalvoState()); }
std::string latest() { return take(HalvoLatest()); }
bool running() {
  return eventually([] { return state() == R"({"p":"running"})"; });
}

// A host of the test worker (HALVO_HOST=1) in another process: it holds the
// lock for the test worker's path, as another copy of the app would.
class OtherHolder {
 public:
  OtherHolder() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.emplace_back("HALVO_HOST=1");
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = kWorker;
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~OtherHolder() {
    ::close(input_);  // its end of input: it stops its worker and exits
    int st = 0;
    ::waitpid(pid_, &st, 0);
    ::close(output_);
  }
  // Waits for the host's "running" state line.
  bool waitRunning() {
    std::string seen;
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(output_, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(R"("state":"running")") != std::string::npos) return true;
    }
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Calls "slow" for a minute through `call` and returns once the worker's
  // handler has begun, so that what the test does next cannot overtake it.
  std::future<std::string> slowUnderway(std::function<char*(const char* payload)> call) {
    std::string mark = home_ + "/slow-" + std::to_string(++slowCalls_);
    std::string payload = R"({"ms":60000,"started":")" + mark + R"("})";
    auto f = std::async(std::launch::async, [call, payload] { return take(call(payload.c_str())); });
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(mark); })) << "the slow call never began";
    return f;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/halvo-bridge-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // The bridge takes its lock in this process and its worker inherits this
    // environment, so both use the test's own folders.
    for (const char* sub : {"/cache", "/config", "/tmp"}) std::filesystem::create_directories(home_ + sub);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("HALVO_TEST_STATE_MS", "20", 1);
  }
  void TearDown() override {
    HalvoStop();
    ::unsetenv("HALVO_TEST_STATE_MS");
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  void start(const char* args = "") {
    ASSERT_EQ(take(HalvoStart(kWorker.c_str(), args)), "{}");
    ASSERT_TRUE(running());
  }

  std::string home_;
  int slowCalls_ = 0;
};

// Declared first, so that it also holds when the whole suite runs in one process.
TEST_F(BridgeTest, BeforeAnyStart) {
  EXPECT_EQ(state(), R"({"p":"stopped"})");
  EXPECT_EQ(take(HalvoRestarts()), R"({"p":0})");
  EXPECT_EQ(latest(), "{}");
  const std::string notStarted =
      R"({"code":"not_running","e":"halvo: the worker is not running: HalvoStart has not been called, or HalvoStop has"})";
  EXPECT_EQ(take(HalvoCall("fast", "{}")), notStarted);
  EXPECT_EQ(take(HalvoRequest("{}")), notStarted);
  EXPECT_EQ(take(HalvoCallTagged(1, "fast", "{}")), notStarted);
  HalvoCancel(1);  // unknown tags and stops without a start do nothing
  HalvoStop();
  HalvoFree(nullptr);
}

TEST_F(BridgeTest, StartReadsItsArgumentList) {
  struct Case {
    const char* args;
    std::string reply;  // empty: a success that runs the worker
  };
  const Case cases[] = {
      {"", ""},
      {nullptr, ""},
      {"[]", ""},
      {R"(["-quiet"])", ""},
      {"{", R"({"code":"failed","e":"cannot read the argument list: )"},
      {R"({"a":1})", R"({"code":"failed","e":"cannot read the argument list: )"},
      {"[1]", R"({"code":"failed","e":"cannot read the argument list: )"},
  };
  for (const auto& c : cases) {
    std::string r = take(HalvoStart(kWorker.c_str(), c.args));
    if (c.reply.empty()) {
      EXPECT_EQ(r, "{}") << (c.args ? c.args : "NULL");
      EXPECT_TRUE(running());
      EXPECT_EQ(take(HalvoCall("fast", "{}")), R"({"p":"fast"})");
      HalvoStop();
      EXPECT_EQ(state(), R"({"p":"stopped"})");
    } else {
      EXPECT_EQ(r.rfind(c.reply, 0), 0u) << c.args << " gave " << r;
      EXPECT_EQ(state(), R"({"p":"stopped"})") << "nothing was started";
    }
  }

  // The arguments reach the worker: an unknown flag ends it at once, again and again.
  EXPECT_EQ(take(HalvoStart(kWorker.c_str(), R"(["-no-such-flag"])")), "{}");
  EXPECT_TRUE(eventually([] { return take(HalvoRestarts()) != R"({"p":0})"; }));
  EXPECT_NE(state(), R"({"p":"running"})");
}

TEST_F(BridgeTest, StartingTwiceAndStartingBesideAnotherHolder) {
  {
    OtherHolder other;
    ASSERT_TRUE(other.waitRunning());
    std::string r = take(HalvoStart(kWorker.c_str(), ""));
    EXPECT_EQ(r, R"({"code":"already_running","e":"a worker is already running for this application (process )" +
                     std::to_string(other.pid()) + ")\"}");
    EXPECT_EQ(state(), R"({"p":"stopped"})") << "the failed supervisor is not kept";
  }
  // The other holder has gone: a later start succeeds.
  start();
  EXPECT_EQ(take(HalvoStart(kWorker.c_str(), "")), R"({"code":"failed","e":"already started"})");
  EXPECT_EQ(take(HalvoCall("fast", "{}")), R"({"p":"fast"})") << "the first supervisor runs on";
}

TEST_F(BridgeTest, RepliesAndFailuresTakeTheTwoForms) {
  start();
  EXPECT_EQ(take(HalvoCall("echo", R"( {"a" : [1, "x", null]} )")), R"({"p":{"a":[1,"x",null]}})");
  EXPECT_EQ(take(HalvoCall("echo", "\"caf\xC3\xA9\"")), "{\"p\":\"caf\xC3\xA9\"}");
  EXPECT_EQ(take(HalvoCall("bump", "null")), "{}");
  EXPECT_EQ(take(HalvoCall("fail", R"("not \"today\"")")), R"({"code":"refused","e":"not \"today\""})");
  EXPECT_EQ(take(HalvoRequest("{}")), R"({"code":"refused","e":"unsupported request type: \"\""})");
  EXPECT_EQ(take(HalvoCallTagged(5, "fast", "{}")), R"({"p":"fast"})");

  for (const char* bad : {"", "{", "[1,]"}) {
    std::string r = take(HalvoCall("echo", bad));
    EXPECT_EQ(r.rfind(R"({"code":"failed","e":")", 0), 0u) << bad << " gave " << r;
  }
  EXPECT_EQ(take(HalvoCall("echo", nullptr)).rfind(R"({"code":"failed","e":")", 0), 0u);
}

// Calls `name` tagged, and gives the call up after kPatience: a request the
// worker never answers (its line was broken on the way) fails the test
// instead of hanging it.
std::string callWithin(const char* name, const std::string& payload) {
  static std::atomic<uint64_t> lastTag{1000};
  const uint64_t tag = ++lastTag;
  auto reply = std::async(std::launch::async, [&] { return take(HalvoCallTagged(tag, name, payload.c_str())); });
  if (reply.wait_for(kPatience) != std::future_status::ready) HalvoCancel(tag);
  return reply.get();
}

// The payload is read once, at the bridge: what that one compaction leaves is
// what the worker gets (the echo answers with the very text it received), and
// nothing in between parses it into values and writes it anew. Line feeds in
// a valid payload never split its request's line; text that is not one JSON
// value never gets past the bridge, so it can never smuggle a line of its own.
TEST_F(BridgeTest, APayloadIsReadOnceAtTheBridgeAndReachesTheWorkerAsThatLeftIt) {
  start();
  const std::string pid = take(HalvoCall("pid", "{}"));
  ASSERT_EQ(pid.rfind(R"({"p":)", 0), 0u) << pid;

  struct Row {
    std::string payload;
    std::string reply;
  };
  const Row valid[] = {
      {"[\n{\"n\":\"exit\",\"p\":{\"code\":3}}\r\n]", R"({"p":[{"n":"exit","p":{"code":3}}]})"},
      {"{\n  \"n\" : \"exit\",\r\n\t\"code\": 3\n}\n", R"({"p":{"n":"exit","code":3}})"},
      {R"({"z":1,"a":2,"z":3})", R"({"p":{"z":1,"a":2,"z":3}})"},  // order and repeated keys stay
      {" [ 123456789012345678901234567890 , 1e400 , -0.0 , 1E-2 ] ",
       R"({"p":[123456789012345678901234567890,1e400,-0.0,1E-2]})"},  // numbers stay as written
      {R"( "\u00e9\/\ud83d\ude00 \"q\"" )", R"({"p":"\u00e9\/\ud83d\ude00 \"q\""})"},  // escapes too
      {"[[[[[{\"\":[]}]]]]]", R"({"p":[[[[[{"":[]}]]]]]})"},
      {"\t0\n", R"({"p":0})"},
  };
  for (const Row& row : valid) EXPECT_EQ(callWithin("echo", row.payload), row.reply) << row.payload;

  // Refused with the reader's own text, not the supervisor's "cannot encode".
  const std::string bad[] = {
      "{\"a\":1}\n{\"id\":99,\"n\":\"exit\",\"p\":{\"code\":3}}",
      "{\"a\":\"line\nfeed\"}",
      "[1,]",
      "{",
  };
  for (const std::string& payload : bad) {
    std::string r = callWithin("echo", payload);
    EXPECT_EQ(r.rfind(R"({"code":"failed","e":"json: invalid JSON: )", 0), 0u) << payload << " gave " << r;
  }
  EXPECT_EQ(take(HalvoCall("pid", "{}")), pid) << "no smuggled line reached the worker";
  EXPECT_EQ(take(HalvoRestarts()), R"({"p":0})");
}

TEST_F(BridgeTest, AWorkerThatEndsFailsItsCallsAndComesBack) {
  start();
  auto slow = slowUnderway([](const char* p) { return HalvoCall("slow", p); });
  EXPECT_EQ(take(HalvoCall("exit", R"({"code":3})")), R"({"code":"not_running","e":"halvo: the worker is not running"})");
  EXPECT_EQ(slow.get(), R"({"code":"not_running","e":"halvo: the worker is not running"})");
  EXPECT_TRUE(eventually([] { return take(HalvoRestarts()) == R"({"p":1})"; }));
  // The count goes up as the run ends, a moment before the state leaves
  // "running"; the worker is back once a call gets through again.
  EXPECT_TRUE(eventually([] { return take(HalvoCall("fast", "{}")) == R"({"p":"fast"})"; }));
  EXPECT_EQ(take(HalvoRestarts()), R"({"p":1})");
  EXPECT_EQ(state(), R"({"p":"running"})");
}

TEST_F(BridgeTest, CancellingATaggedCall) {
  start();
  auto call = std::async(std::launch::async, [] { return take(HalvoCallTagged(42, "slow", R"({"ms":60000})")); });
  // The tag is known only once the call has begun; keep cancelling until it ends.
  while (call.wait_for(10ms) != std::future_status::ready) HalvoCancel(42);
  EXPECT_EQ(call.get(), R"({"code":"cancelled","e":"halvo: the request was cancelled: context canceled"})");

  // Other tags are not touched, and a finished call's tag is gone.
  auto other = std::async(std::launch::async, [] { return take(HalvoCallTagged(43, "slow", R"({"ms":300})")); });
  HalvoCancel(42);
  HalvoCancel(44);
  EXPECT_EQ(other.get(), R"({"p":{"cancelled":false,"ms":300}})");
}

TEST_F(BridgeTest, StopReleasesWaitingCalls) {
  start();
  auto call = slowUnderway([](const char* p) { return HalvoCall("slow", p); });
  ASSERT_EQ(call.wait_for(0s), std::future_status::timeout);
  HalvoStop();
  EXPECT_EQ(call.get(), R"({"code":"not_running","e":"halvo: the worker is not running"})");
  EXPECT_EQ(state(), R"({"p":"stopped"})");
  EXPECT_EQ(take(HalvoRestarts()), R"({"p":0})");
  EXPECT_EQ(take(HalvoCall("fast", "{}")),
            R"({"code":"not_running","e":"halvo: the worker is not running: HalvoStart has not been called, or HalvoStop has"})");
}

TEST_F(BridgeTest, EventsAreMergedWhileNobodyWaitsAndOutliveAStop) {
  start();
  auto count = [](int n) { return R"({"p":{"text":"","count":)" + std::to_string(n) + "}}"; };
  // Catch up with whatever came before, then wait for the first state of this worker.
  ASSERT_TRUE(eventually([&] { return latest() == count(0); }));
  (void)take(HalvoWaitForEvent());

  for (int n = 1; n <= 3; n++) {
    ASSERT_EQ(take(HalvoCall("add", R"({"n":1})")), R"({"p":{"text":"","count":)" + std::to_string(n) + "}}");
    ASSERT_TRUE(eventually([&] { return latest() == count(n); }));
  }
  // Three events came while nobody waited: one return, at once, with the third.
  EXPECT_EQ(take(HalvoWaitForEvent()), count(3));

  // The next waits for a fourth.
  auto next = std::async(std::launch::async, [] { return take(HalvoWaitForEvent()); });
  EXPECT_EQ(next.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(take(HalvoCall("add", R"({"n":1})")).size() > 2);
  ASSERT_EQ(next.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(next.get(), count(4));

  // The last state outlives a stop, and a new worker's first event replaces it.
  HalvoStop();
  EXPECT_EQ(latest(), count(4));
  ::setenv("HALVO_TEST_STATE_MS", "1500", 1);
  start();
  // Not cleared by the start: the old state, or the new worker's first if it came already.
  const std::string afterStart = latest();
  EXPECT_TRUE(afterStart == count(4) || afterStart == count(0)) << afterStart;
  EXPECT_TRUE(eventually([&] { return latest() == count(0); }));
}

TEST_F(BridgeTest, ASlowStandardErrorLosesLogLinesButNeverHoldsUpReplies) {
  // Standard error becomes a pipe that nobody reads for now.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int savedErr = ::dup(2);
  ::dup2(pipeFds[1], 2);
  ::close(pipeFds[1]);

  start();
  constexpr int kLines = 1000;
  const std::string pad(1000, 'x');  // about 65 lines fill the pipe
  for (int i = 0; i < kLines; i++) {
    std::string payload = R"({"text":"line )" + std::to_string(i) + " " + pad + R"("})";
    ASSERT_EQ(take(HalvoCall("log", payload.c_str())), "{}") << "line " << i;
  }

  // Now read: a marker, sent until one gets through, shows the queue is drained.
  std::atomic<bool> sawMarker{false};
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (!sawMarker) {
      ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find("worker: marker\n") != std::string::npos) sawMarker = true;
    }
  });
  EXPECT_TRUE(eventually([&] {
    (void)take(HalvoCall("log", R"({"text":"marker"})"));
    return sawMarker.load();
  }));
  reader.join();
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(pipeFds[0]);

  std::size_t lines = 0;
  for (std::size_t pos = 0; (pos = got.find("worker: line ", pos)) != std::string::npos; pos++) lines++;
  EXPECT_GE(lines, 256u) << "a full queue's worth came through";
  EXPECT_LT(lines, static_cast<std::size_t>(kLines)) << "the rest were dropped";
}

}  // namespace
