/*
 * Runs a worker program in host mode as a real process and checks the envelope lines it writes.
 * startHost() sets HALVO_HOST, the tests send request, ctl and cancel lines to the host's input,
 * and reply() and stateLine() pick the next matching line from its output. A test that must reach
 * a live inner worker first waits for the "running" state. Every started host is ended by closing
 * its input, and must then exit with status 0.
 */
#include "halvo/worker/host.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvo/testing/worker_process.hpp"
#include "halvo/wire/envelope.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::testing::WorkerProcess;
using ::testing::HasSubstr;

// The path comes from the build as a macro. Its folder is also where the keep-awake test looks for
// its two programs.
const std::string kWorker = HALVO_TEST_WORKER;

// rfind with position 0 can match only at the very start, so the rest of the line is not searched.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The next reply line (events and state lines are skipped).
std::optional<std::string> reply(WorkerProcess& p) {
  // Matching by prefix relies on "t" being the first key of a written envelope.
  return p.out.nextMatching([](const std::string& l) { return startsWith(l, R"({"t":"reply")"); });
}
// Waits for a state line whatever its restart count. The doubled brace prints as one, so "running"
// looks for "state":"running"} at the end of the payload object.
std::optional<std::string> stateLine(WorkerProcess& p, std::string_view state) {
  std::string want = fmt::format(R"("state":"{}"}})", state);
  return p.out.nextMatching([&](const std::string& l) {
    return startsWith(l, R"({"t":"state")") && l.find(want) != std::string::npos;
  });
}

// Polls, because the process may end a little after the reply or state line that announces it.
bool processGone(pid_t pid) {
  return halvo::testing::eventually([&] { return !halvo::processAlive(pid); });
}

// Holds the home directory that is passed to the programs of one test. Hosts started in the same
// test share it.
class HostTest : public ::testing::Test {
 protected:
  // Only starts the process. The caller waits for the state it needs, and keeps the returned
  // object for as long as the host is used.
  std::unique_ptr<WorkerProcess> startHost(const std::string& path, std::vector<std::string> extraEnv = {}) {
    extraEnv.insert(extraEnv.begin(), "HALVO_HOST=1");
    return std::make_unique<WorkerProcess>(path, std::vector<std::string>{},
                                           halvo::testing::childEnv(home.path(), extraEnv));
  }
  halvo::testing::TempDir home;
};

TEST(Hosting, OnlyANonEmptyValueCounts) {
  ::unsetenv("HALVO_HOST");
  EXPECT_FALSE(halvo::hosting());
  ::setenv("HALVO_HOST", "", 1);
  EXPECT_FALSE(halvo::hosting());
  ::setenv("HALVO_HOST", "0", 1);
  // "0" counts as well: the value is only tested for being empty, not read as a number or a flag.
  EXPECT_TRUE(halvo::hosting());
  ::unsetenv("HALVO_HOST");
}

TEST_F(HostTest, RelaysRequestsAndAnswersControlRequests) {
  // The first event comes only after two seconds, so "latest" is certainly empty at first.
  auto host = startHost(kWorker, {"HALVO_TEST_STATE_MS=2000", "HALVO_TEST_START_LOG=hello from inside"});
  auto& h = *host;
  // next() skips nothing, so these must be the first two lines, in this order. The state callback
  // may run before supervise() has returned; it then finds no supervisor and reports 0 restarts,
  // which is also the right count at this point.
  EXPECT_EQ(h.out.next(), R"({"t":"state","p":{"restarts":0,"state":"starting"}})");
  EXPECT_EQ(h.out.next(), R"({"t":"state","p":{"restarts":0,"state":"running"}})");

  h.send(R"({"t":"ctl","id":1,"n":"state"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":1,"p":{"restarts":0,"state":"running"}})");
  h.send(R"({"t":"ctl","id":2,"n":"latest"})");
  // With no event so far the payload is empty, and an empty payload leaves out "p" altogether.
  EXPECT_EQ(reply(h), R"({"t":"reply","id":2})");
  // The name holds a real line break once decoded. Quoting it for the message gives \n, and
  // writing the message as JSON doubles the backslash and escapes the quotes.
  h.send(R"({"t":"ctl","id":3,"n":"nope\n"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":3,"e":"halvo: no control request named \"nope\\n\"","c":"failed"})");

  // A line that cannot be decoded is dropped without a reply, so the next reply read must be the
  // one for id 4.
  h.send("not json at all");
  h.send(R"({"id":4,"n":"echo","p":{"a": 1}})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":4,"p":{"a":1}})");
  h.send(R"({"id":5,"n":"fail","p":"not today"})");
  // Text and code both come from the inner worker's failure; the host passes them on.
  EXPECT_EQ(reply(h), R"({"t":"reply","id":5,"e":"not today","c":"refused"})");
  h.send(R"({"n":"fast"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","p":"fast"})") << "no number in, none out";
  // The reading loop picks out only cancel, and answer() only ctl. A line of another kind, or with
  // none, is forwarded as a request.
  h.send(R"({"t":"whatever","id":6,"n":"env","p":{"name":"HALVO_HOST"}})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":6,"p":""})") << "the inner copy never sees HALVO_HOST";
  h.send(R"({"id":7,"n":"env","p":{"name":"HALVO_SERVE"}})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":7,"p":"1"})");
  h.send(R"({"id":8,"n":"pid"})");
  auto inner = reply(h);
  ASSERT_TRUE(inner);
  EXPECT_THAT(*inner, Not(HasSubstr(std::to_string(h.pid())))) << "answered by a second process";

  auto event = h.nextEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, R"({"t":"event","p":{"text":"","count":0}})");
  // The event has now passed through the host, so the request that had no payload for id 2 returns
  // the event's payload.
  h.send(R"({"t":"ctl","id":9,"n":"latest"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":9,"p":{"text":"","count":0}})");

  EXPECT_TRUE(h.err.waitForText("worker: hello from inside")) << "the inner log, relayed";
  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
}

TEST_F(HostTest, CancellingAForwardedRequestAnswersCancelled) {
  auto host = startHost(kWorker);
  auto& h = *host;
  ASSERT_TRUE(stateLine(h, "running"));
  h.send(R"({"id":1,"n":"slow","p":{"ms":60000}})");
  h.send(R"({"t":"cancel","id":99})");  // unknown: nothing happens
  // The cancel may follow at once: forward() enters the id in the request table on the reading
  // thread before it submits the task, so id 1 is found even if its task has not started.
  h.send(R"({"t":"cancel","id":1})");
  EXPECT_EQ(reply(h),
            R"({"t":"reply","id":1,"e":"halvo: the request was cancelled: context canceled","c":"cancelled"})");
  // Shows that the host still serves, and that neither the unknown cancel nor the cancelled
  // request left another reply in between.
  h.send(R"({"id":2,"n":"fast"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":2,"p":"fast"})");
  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
}

TEST_F(HostTest, TheInnerWorkerIsRestartedAndWaitingRequestsFail) {
  auto host = startHost(kWorker);
  auto& h = *host;
  ASSERT_TRUE(stateLine(h, "running"));
  h.send(R"({"id":1,"n":"slow","p":{"ms":60000}})");
  // Ends the inner worker while both requests are unanswered. Their failures may arrive in either
  // order, so the loop checks the text and not the ids.
  h.send(R"({"id":2,"n":"exit","p":{"code":3}})");
  for (int i = 0; i < 2; i++) {
    auto r = reply(h);
    ASSERT_TRUE(r);
    EXPECT_THAT(*r, HasSubstr(R"("e":"halvo: the worker is not running","c":"not_running"})"));
  }
  // The count is already 1 when "restarting" is announced and stays so through the next two
  // states.
  EXPECT_TRUE(h.out.waitForText(R"({"t":"state","p":{"restarts":1,"state":"restarting"}})"));
  EXPECT_TRUE(h.out.waitForText(R"({"t":"state","p":{"restarts":1,"state":"starting"}})"));
  EXPECT_TRUE(h.out.waitForText(R"({"t":"state","p":{"restarts":1,"state":"running"}})"));
  EXPECT_TRUE(h.err.waitForText("worker: halvo: worker exited: exit status 3"));
  // The same host process forwards this to the new inner copy.
  h.send(R"({"id":3,"n":"fast"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":3,"p":"fast"})");
  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
}

TEST_F(HostTest, StopEndsOnlyTheSupervisorAndTheEndOfInputEndsTheHost) {
  auto host = startHost(kWorker);
  auto& h = *host;
  ASSERT_TRUE(stateLine(h, "running"));
  h.send(R"({"id":1,"n":"pid"})");
  auto inner = reply(h);
  ASSERT_TRUE(inner);
  // The key "p": is four characters long, and stoi stops at the closing brace:
  // {"t":"reply","id":1,"p":4321} gives 4321.
  pid_t innerPid = std::stoi(inner->substr(inner->find(R"("p":)") + 4));

  h.send(R"({"t":"ctl","id":2,"n":"stop"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":2})");
  EXPECT_TRUE(h.out.waitForText(R"({"t":"state","p":{"restarts":0,"state":"stopped"}})"));
  EXPECT_TRUE(processGone(innerPid)) << "the inner worker ended at its end of input";
  // After a stop the worker is not brought back for a new request; the request fails at once.
  // Control requests are still answered, as the supervisor object lives on.
  h.send(R"({"id":3,"n":"fast"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":3,"e":"halvo: the worker is not running","c":"not_running"})");
  h.send(R"({"t":"ctl","id":4,"n":"state"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":4,"p":{"restarts":0,"state":"stopped"}})");
  EXPECT_TRUE(h.running()) << "the host itself reads on";

  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
}

TEST_F(HostTest, ClosingTheInputStopsTheInnerWorkerAndEndsWithStatusZero) {
  auto host = startHost(kWorker);
  auto& h = *host;
  ASSERT_TRUE(stateLine(h, "running"));
  h.send(R"({"id":1,"n":"pid"})");
  auto inner = reply(h);
  ASSERT_TRUE(inner);
  pid_t innerPid = std::stoi(inner->substr(inner->find(R"("p":)") + 4));
  // A request still running at the end is answered before the host ends.
  h.send(R"({"id":2,"n":"stubborn","p":{"ms":60000}})");
  // The host reads the request before it sees the end of input. It then stops the supervisor
  // first, which fails the running request, and only after that waits for open requests. The other
  // way round, the wait would last as long as the request does.
  h.closeInput();
  EXPECT_EQ(reply(h), R"({"t":"reply","id":2,"e":"halvo: the worker is not running","c":"not_running"})");
  EXPECT_EQ(h.waitExit(), 0);
  EXPECT_TRUE(processGone(innerPid));
}

TEST_F(HostTest, ABurstIsAnsweredOnceEachWhileCancelsActAtOnce) {
  // Ids 1 to 300 are slow and get cancelled, 301 to 1500 are fast.
  constexpr int kSlow = 300, kAll = 1500;
  auto host = startHost(kWorker, {"HALVO_TEST_STATE=none"});
  auto& h = *host;
  ASSERT_TRUE(stateLine(h, "running"));
  std::string burst;
  // A raw string cannot hold the \n escape, so the line end is an ordinary literal joined on.
  // Doubled braces print as single ones: id 301 gives {"id":301,"n":"fast"}.
  for (int id = 1; id <= kAll; id++)
    burst += id <= kSlow ? fmt::format(R"({{"id":{},"n":"slow","p":{{"ms":600000}}}})""\n", id)
                         : fmt::format(R"({{"id":{},"n":"fast"}})""\n", id);
  // The cancels come after all requests, so each id is in the table when its cancel is read. The
  // slow requests ask for 600000 ms, so the test depends on the cancels to get their replies.
  for (int id = 1; id <= kSlow; id++) burst += fmt::format(R"({{"t":"cancel","id":{}}})""\n", id);
  ASSERT_TRUE(h.sendRaw(burst));
  // Replies arrive in any order, so they are gathered by id. emplace reports false for an id seen
  // before, which exposes a request answered twice.
  std::map<std::uint64_t, halvo::Envelope> replies;
  for (int i = 0; i < kAll; i++) {
    auto line = reply(h);
    ASSERT_TRUE(line) << replies.size() << " replies; log: " << ::testing::PrintToString(h.err.all());
    auto env = halvo::decodeEnvelope(*line);
    ASSERT_TRUE(env) << *line;
    EXPECT_TRUE(replies.emplace(env->id, *env).second) << "a second reply " << *line;
  }
  for (const auto& [id, r] : replies) {
    if (id <= kSlow) {
      EXPECT_EQ(r.code, "cancelled") << id << " " << r.error;
    } else {
      EXPECT_EQ(r.payload, R"("fast")") << id << " " << r.error;
    }
  }
  // A reply too many from the burst would be read here in place of id 9999.
  h.send(R"({"id":9999,"n":"fast"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":9999,"p":"fast"})");
  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
}

TEST_F(HostTest, ASecondHostOfTheSameProgramAnswersAlreadyRunning) {
  auto first = startHost(kWorker);
  ASSERT_TRUE(stateLine(*first, "running"));
  auto second = startHost(kWorker);
  auto& h = *second;
  // The process named is the first host, not the inner worker it supervises.
  std::string failure = fmt::format("a worker is already running for this application (process {})", first->pid());
  // The host reports the failed start by itself before it reads any input. It uses id 0, which is
  // left out of the line.
  EXPECT_EQ(reply(h), fmt::format(R"({{"t":"reply","e":"{}","c":"already_running"}})", failure));
  h.send(R"({"id":1,"n":"fast"})");
  EXPECT_EQ(reply(h), fmt::format(R"({{"t":"reply","id":1,"e":"{}","c":"already_running"}})", failure));
  // A supervisor whose start failed still answers control requests, as stopped with no restarts.
  h.send(R"({"t":"ctl","id":2,"n":"state"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":2,"p":{"restarts":0,"state":"stopped"}})");
  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
  first->closeInput();
  EXPECT_EQ(first->waitExit(), 0);
}

TEST_F(HostTest, WithoutTheVariableTheProgramIsAnOrdinaryWorker) {
  // Covers the variable set to nothing and the variable not passed at all.
  for (const char* host : std::initializer_list<const char*>{"HALVO_HOST=", nullptr}) {
    std::vector<std::string> extra = {"HALVO_SERVE=1"};
    if (host) extra.emplace_back(host);
    WorkerProcess w(kWorker, {}, halvo::testing::childEnv(home.path(), extra));
    w.send(R"({"id":1,"n":"pid"})");
    // The answering pid is that of the started process, so no inner copy stands in between.
    EXPECT_EQ(w.nextReply(), fmt::format(R"({{"t":"reply","id":1,"p":{}}})", w.pid()));
    w.closeInput();
    EXPECT_EQ(w.waitExit(), 0);
  }
}

TEST_F(HostTest, HostsTheKeepAwakeWorker) {
  auto bin = std::filesystem::path(kWorker).parent_path();
  // Both programs must lie beside the test worker; a build without either one skips the test.
  if (!std::filesystem::exists(bin / "zuvo-worker") || !std::filesystem::exists(bin / "zuvo-sim"))
    GTEST_SKIP() << "no zuvo-worker and zuvo-sim in this build";
  // The worker runs against a simulated Mac with its lid open.
  std::string root = home.path() + "/mac";
  // The simulator runs to its end before the host starts, so the root it sets up is there when the
  // worker first looks.
  WorkerProcess sim((bin / "zuvo-sim").string(), {"init", root, "--lid", "open"}, halvo::testing::childEnv(home.path()));
  ASSERT_EQ(sim.waitExit(), 0);

  auto host = startHost((bin / "zuvo-worker").string(), {"ZUVO_SYSTEM_ROOT=" + root});
  auto& h = *host;
  ASSERT_TRUE(stateLine(h, "running"));
  h.send(R"({"t":"ctl","id":1,"n":"state"})");
  EXPECT_EQ(reply(h), R"({"t":"reply","id":1,"p":{"restarts":0,"state":"running"}})");
  h.send(R"({"id":2,"n":"status"})");
  auto status = reply(h);
  ASSERT_TRUE(status);
  // The text stops after "phase", which leaves the later status fields unchecked.
  EXPECT_THAT(*status, HasSubstr(R"({"t":"reply","id":2,"p":{"on":false,"phase":"off",)"));
  auto event = h.nextEvent();
  ASSERT_TRUE(event);
  EXPECT_THAT(*event, HasSubstr(R"("phase":"off")"));
  h.closeInput();
  EXPECT_EQ(h.waitExit(), 0);
}

}  // namespace
