// A burst: 1,500 requests written at once to the test worker, each one a
// handler that takes its time and holds some working memory, so that they pile
// up behind the worker's task limit. Measured in a fresh worker per run:
//   BM_BurstAnswered          every request answered while the input stays
//                             open; the worker's peak address space (VmPeak)
//   BM_BurstEndingAtOnce      the input ends right after the burst, behind
//                             handlers that ignore cancellation: requests
//                             still unanswered when the worker exits
//   BM_BurstUnderAddressLimit the first burst under a 600 MiB address-space
//                             limit (RLIMIT_AS), 20 runs: runs that aborted
// Aims: VmPeak under 300 MB, nothing unanswered, no abort in 20 of 20.

#include <benchmark/benchmark.h>

#include <algorithm>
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

// When the burst's input ends: once every request is answered, or at once.
enum class InputEnds { AfterReplies, AtOnce };

struct Burst {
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
  o.path = HALVO_TEST_WORKER;
  o.env = std::vector<std::string>{"HALVO_SERVE=1", "HALVO_TEST_STATE=none", "PATH=/usr/bin:/bin"};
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

void BM_BurstAnswered(benchmark::State& state) { measure(state, {kSlow, InputEnds::AfterReplies, std::nullopt}); }
void BM_BurstEndingAtOnce(benchmark::State& state) { measure(state, {kStubborn, InputEnds::AtOnce, std::nullopt}); }
void BM_BurstUnderAddressLimit(benchmark::State& state) {
  measure(state, {kSlow, InputEnds::AfterReplies, kAddressLimit});
}

BENCHMARK(BM_BurstAnswered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BurstEndingAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BurstUnderAddressLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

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
  return 0;
}
