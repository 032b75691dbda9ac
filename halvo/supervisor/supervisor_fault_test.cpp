// A fault run: the worker is killed at random moments while several threads
// keep calling. Every call must end, with its own reply or with "not running";
// afterwards no child process and no file descriptor may be left over.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/supervisor/supervisor.hpp"
#include "halvo/testing/worker_process.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::Clock;
using halvo::RunState;
using halvo::testing::eventually;

// Entries of a /proc folder that are numbers.
std::vector<int> numericEntries(const std::string& dir) {
  std::vector<int> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long n = std::strtol(e->d_name, &end, 10);
      if (end && *end == '\0' && end != e->d_name) out.push_back(static_cast<int>(n));
    }
    ::closedir(d);
  }
  return out;
}

std::size_t openFds() { return numericEntries("/proc/self/fd").size(); }

// Processes (running or zombie) whose parent is this process.
std::vector<int> ownChildren() {
  std::vector<int> out;
  for (int pid : numericEntries("/proc")) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) out.push_back(pid);
  }
  return out;
}

TEST(SupervisorFaults, KillingTheWorkerAtRandomLeavesNoCallHangingAndNothingBehind) {
  halvo::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);

  // Warm up what the process keeps open for good (the thread machinery, std
  // streams), so the count afterwards compares like with like.
  std::thread([] {}).join();
  const std::size_t fdsBefore = openFds();
  ASSERT_TRUE(ownChildren().empty());

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitized worker takes a good part of a second to start; fewer kills keep
  // the run well inside the test's time limit and still cross every path.
  constexpr int kKills = 80;
#else
  constexpr int kKills = 200;
#endif
  constexpr int kCallers = 4;
  std::atomic<long> replies{0}, notRunning{0};
  std::vector<std::string> wrong;  // anything else, for the report
  std::mutex wrongMu;

  {
    halvo::SupervisorOptions o;
    o.path = HALVO_TEST_WORKER;
    o.env = halvo::testing::childEnv(home.path(), {"HALVO_TEST_STATE=none"});
    o.backoff = 1ms;
    o.maxBackoff = 5ms;
    auto sup = halvo::supervise(o);
    ASSERT_FALSE(sup->err());

    std::atomic<bool> stop{false};
    std::vector<halvo::Signal> finished(kCallers);
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; t++) {
      callers.emplace_back([&, t] {
        halvo::CancelToken never;
        for (long k = 0; !stop; k++) {
          std::string payload = fmt::format(R"({{"caller":{},"call":{}}})", t, k);
          auto r = sup->call(never, "echo", payload);
          if (r && *r == payload) {
            replies++;
          } else if (!r && r.error().is(halvo::ErrWorkerNotRunning())) {
            notRunning++;
            std::this_thread::sleep_for(1ms);  // no busy spinning while the worker restarts
          } else {
            std::lock_guard lk(wrongMu);
            wrong.push_back(r ? "reply " + *r + " to " + payload : r.error().text());
          }
        }
        finished[static_cast<std::size_t>(t)].fire();
      });
    }

    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pause(0, 12000);  // microseconds
    halvo::CancelToken never;
    std::string lastPid;
    for (int i = 0; i < kKills; i++) {
      std::string pid;
      ASSERT_TRUE(eventually([&] {
        auto r = sup->call(never, "pid", "{}");
        if (r && *r != lastPid) pid = *r;
        return !pid.empty();
      })) << "kill " << i << ": the worker did not come back";
      std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
      ::kill(std::stoi(pid), SIGKILL);
      lastPid = pid;
    }

    // Every kill ends a run, and each end is counted before the restart's
    // wait begins; the last one may still be on its way when the loop ends.
    EXPECT_TRUE(eventually([&] { return sup->restarts() >= kKills; }))
        << sup->restarts() << " restarts after " << kKills << " kills";
    stop = true;
    for (int t = 0; t < kCallers; t++)
      EXPECT_TRUE(finished[static_cast<std::size_t>(t)].waitFor(20s)) << "caller " << t << " hangs";
    sup->stop();
    for (auto& c : callers) c.join();
    EXPECT_EQ(sup->state(), RunState::Stopped);
  }

  std::lock_guard lk(wrongMu);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, first: " << wrong.front();
  EXPECT_GT(replies, 0);
  EXPECT_GT(notRunning, 0);
  EXPECT_TRUE(eventually([] { return ownChildren().empty(); }, 5s)) << "a child was left behind";
  EXPECT_TRUE(eventually([&] { return openFds() <= fdsBefore; }, 5s))
      << openFds() << " descriptors open, " << fdsBefore << " before";
}

}  // namespace
