// A burst: 1,500 requests written at once to a worker, so that they pile up
// behind its task limit: to the test worker, each one a handler that takes its
// time and holds some working memory, and to the keep-awake worker on a
// simulated Mac, each one a "status". Measured in a fresh worker per run:
//   BM_BurstAnswered          every request answered while the input stays
//                             open; the worker's peak address space (VmPeak)
//   BM_BurstEndingAtOnce      the input ends right after the burst, behind
//                             handlers that ignore cancellation: requests
//                             still unanswered when the worker exits
//   BM_BurstUnderAddressLimit the first burst under a 600 MiB address-space
//                             limit (RLIMIT_AS), 20 runs: runs that aborted
//   BM_StatusBurst...         the same for the keep-awake worker
// Aims: VmPeak under 300 MB, nothing unanswered, no abort in 20 of 20.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/lines.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/system_calls.hpp"
#include "resident.hpp"

namespace {

constexpr int kRequests = 1500;
constexpr rlim_t kAddressLimit = 600u << 20;

// Long enough for requests to pile up behind the task limit, and a working
// memory above malloc's mmap threshold, as a handler building a large reply has.
const std::string kSlow = R"("n":"slow","p":{"ms":100,"bytes":262144})";
// Handlers still running when the input ends, ignoring their cancellation.
const std::string kStubborn = R"("n":"stubborn","p":{"ms":2000})";

const std::string kStatus = R"("n":"status")";

// When the burst's input ends: once every request is answered, or at once.
enum class InputEnds { AfterReplies, AtOnce };

// The worker a burst goes to: its program and environment.
struct Target {
  std::string path;
  std::vector<std::string> env;
};

Target testWorker() { return {HALVO_TEST_WORKER, {"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "PATH=/usr/bin:/bin"}}; }

// The folder of the keep-awake worker's simulated Mac and home, removed at the end.
std::string simulatedMacFolder() {
  static const std::string dir =
      std::filesystem::temp_directory_path() / ("halvo-bench-burst-" + std::to_string(::getpid()));
  return dir;
}

// The keep-awake worker on a simulated Mac of its own, made at the first use.
Target keepAwakeWorker() {
  static const Target t = [] {
    const std::string dir = simulatedMacFolder();
    std::filesystem::create_directories(dir + "/home/config");
    std::filesystem::create_directories(dir + "/home/cache");
    auto made = halvo::run({.path = ZUVO_SIM, .args = {"init", dir + "/root"}}, halvo::Collect::Combined);
    if (!made.status) {
      fmt::print(stderr, "zuvo-sim init: {} {}\n", made.status.error(), made.out);
      std::exit(1);
    }
    return Target{ZUVO_WORKER,
                  {"HALVO_SERVE=1", "ZUVO_SYSTEM_ROOT=" + dir + "/root", "HOME=" + dir + "/home",
                   "XDG_CONFIG_HOME=" + dir + "/home/config", "XDG_CACHE_HOME=" + dir + "/home/cache",
                   "PATH=/usr/bin:/bin"}};
  }();
  return t;
}

struct Burst {
  Target target;
  std::string request;  // the request's name and payload, as envelope fields
  InputEnds ends;
  std::optional<rlim_t> addressLimit;
};

struct Outcome {
  int answered = 0;
  int failed = 0;     // replies with a failure
  int cancelled = 0;  // of which "context canceled"
  long peakKiB = 0;   // VmPeak once every request is answered (InputEnds::AfterReplies)
  bool aborted = false;  // ended by a signal
};

std::string burstText(const std::string& request) {
  std::string text;
  for (int id = 1; id <= kRequests; id++) text += fmt::format(R"({{"id":{},{}}})""\n", id, request);
  return text;
}

halvo::Child startWorker(const Burst& b) {
  halvo::SpawnOptions o;
  o.path = b.target.path;
  o.env = b.target.env;
  o.in = o.out = halvo::Stdio::Pipe;
  if (b.addressLimit) o.limits = {{RLIMIT_AS, *b.addressLimit}};
  auto child = halvo::Child::spawn(o);
  if (!child) {
    fmt::print(stderr, "{}\n", child.error());
    std::exit(1);
  }
  return std::move(*child);
}

// One worker, one burst, to the worker's end.
Outcome runBurst(const Burst& b) {
  halvo::Child worker = startWorker(b);
  halvo::UniqueFd in = std::move(worker.stdinPipe());
  // Written from a thread of its own, so replies are read while the burst
  // goes in and neither side's pipe can fill up for good.
  std::thread writer([&in, text = burstText(b.request), ends = b.ends] {
    (void)halvo::writeAll(in.get(), text);  // fails only when the worker has ended: counted below
    if (ends == InputEnds::AtOnce) in.reset();
  });
  Outcome o;
  halvo::FdReader out(std::move(worker.stdoutPipe()));
  halvo::LineReader lines(out);
  while (o.answered < kRequests) {
    auto line = lines.next();
    if (!line || !*line) break;
    o.answered++;
    if ((*line)->find(R"("e":)") != std::string_view::npos) o.failed++;
    if ((*line)->find(R"("e":"context canceled")") != std::string_view::npos) o.cancelled++;
  }
  if (b.ends == InputEnds::AfterReplies) o.peakKiB = bench::peakAddressSpaceKiB(worker.pid());
  writer.join();
  in.reset();
  (void)worker.wait();  // how it ended is read from its status
  o.aborted = worker.status() && worker.status()->signal != 0;
  return o;
}

// The runs' totals as counters: runs that aborted, requests unanswered and
// failed (cancelled among them), and the highest VmPeak of a run.
void measure(benchmark::State& state, const Burst& b) {
  Outcome total;
  int runs = 0, aborted = 0;
  for (auto _ : state) {
    Outcome o = runBurst(b);
    runs++;
    aborted += o.aborted ? 1 : 0;
    total.answered += o.answered;
    total.failed += o.failed;
    total.cancelled += o.cancelled;
    total.peakKiB = std::max(total.peakKiB, o.peakKiB);
  }
  state.counters["aborted"] = aborted;
  state.counters["unanswered"] = runs * kRequests - total.answered;
  state.counters["failed"] = total.failed;
  state.counters["cancelled"] = total.cancelled;
  if (b.ends == InputEnds::AfterReplies) state.counters["VmPeak_MB"] = static_cast<double>(total.peakKiB) * 1024 / 1e6;
}

void BM_BurstAnswered(benchmark::State& state) {
  measure(state, {testWorker(), kSlow, InputEnds::AfterReplies, std::nullopt});
}
void BM_BurstEndingAtOnce(benchmark::State& state) {
  measure(state, {testWorker(), kStubborn, InputEnds::AtOnce, std::nullopt});
}
void BM_BurstUnderAddressLimit(benchmark::State& state) {
  measure(state, {testWorker(), kSlow, InputEnds::AfterReplies, kAddressLimit});
}
void BM_StatusBurstAnswered(benchmark::State& state) {
  measure(state, {keepAwakeWorker(), kStatus, InputEnds::AfterReplies, std::nullopt});
}
void BM_StatusBurstUnderAddressLimit(benchmark::State& state) {
  measure(state, {keepAwakeWorker(), kStatus, InputEnds::AfterReplies, kAddressLimit});
}

BENCHMARK(BM_BurstAnswered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BurstEndingAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BurstUnderAddressLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StatusBurstAnswered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StatusBurstUnderAddressLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // A worker that aborts mid-burst must not take the benchmark with it.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  if (auto r = halvo::setSignalAction(SIGPIPE, ignore); !r) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(simulatedMacFolder(), ec);
  return 0;
}
