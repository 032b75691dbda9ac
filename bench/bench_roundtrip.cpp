// A request's round trip, call -> worker -> reply, through the supervisor to a
// child worker ("echo" of the test worker) and through libhalvo's C functions,
// with one caller and with eight at once, on quiet cores and with every core
// the benchmark may use kept busy by a spinning process (as a compiler running
// beside it would). The floor beside them: the same line round trips through
// two pipes to an echo process written in C, one process per caller. Each
// measurement reports its floor from the same run (floor_us) and its own time
// as a multiple of it (x_floor). The aim for libhalvo's round trip: within
// twice the floor with one caller and two and a half times with eight.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "halvo/bridge/halvo.h"
#include "halvo/base/lines.hpp"
#include "halvo/base/process.hpp"
#include "halvo/supervisor/supervisor.hpp"

namespace {

const std::string kPayload = R"({"k":"a small payload of about this size"})";
// The line a supervisor writes for it, so the floor moves the same bytes.
const std::string kLine = R"({"id":123456,"n":"echo","p":{"k":"a small payload of about this size"}})"
                          "\n";

// One echo process on two pipes, for one caller.
class Echo {
 public:
  explicit Echo(const char* path = HALVO_ECHO_FLOOR) {
    halvo::SpawnOptions o;
    o.path = path;
    o.env = std::vector<std::string>{"HALVO_SERVE=1", "HALVO_TEST_STATE=none"};
    o.in = o.out = halvo::Stdio::Pipe;
    child_ = std::make_unique<halvo::Child>(std::move(*halvo::Child::spawn(o)));
    in_ = std::move(child_->stdinPipe());
    out_ = std::make_unique<halvo::FdReader>(std::move(child_->stdoutPipe()));
    lines_ = std::make_unique<halvo::LineReader>(*out_);
  }
  ~Echo() { in_.reset(); }
  bool roundTrip() {
    if (!halvo::writeAll(in_.get(), kLine)) return false;
    auto l = lines_->next();
    return l && *l;
  }

 private:
  std::unique_ptr<halvo::Child> child_;
  halvo::UniqueFd in_;
  std::unique_ptr<halvo::FdReader> out_;
  std::unique_ptr<halvo::LineReader> lines_;
};

// What the cores are doing beside the measurement (the benchmark's argument).
enum class Load { Quiet = 0, Busy = 1 };

// A process spinning one thread on every CPU this benchmark may run on, from
// its start (once each thread spins) to its end.
class BusyCores {
 public:
  BusyCores() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) std::abort();
    halvo::SpawnOptions o;
    o.path = HALVO_BUSY_LOOP;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET(cpu, &mine)) o.args.push_back(std::to_string(cpu));
    o.in = o.out = halvo::Stdio::Pipe;
    o.err = halvo::Stdio::Inherit;
    child_ = std::make_unique<halvo::Child>(std::move(*halvo::Child::spawn(o)));
    in_ = std::move(child_->stdinPipe());
    halvo::FdReader out(std::move(child_->stdoutPipe()));
    halvo::LineReader lines(out);
    auto ready = lines.next();
    if (!ready || !*ready || **ready != "ready") std::abort();
  }
  ~BusyCores() {
    in_.reset();  // its end of input ends it
    (void)child_->wait();
  }

 private:
  std::unique_ptr<halvo::Child> child_;
  halvo::UniqueFd in_;
};

// Keeps the cores busy for the benchmark's run when its argument asks for it:
// made before the timed loop by every thread, it starts the spinning process
// in the first thread only.
class LoadFor {
 public:
  explicit LoadFor(const benchmark::State& state) {
    if (state.thread_index() == 0 && static_cast<Load>(state.range(0)) == Load::Busy)
      busy_ = std::make_unique<BusyCores>();
  }

 private:
  std::unique_ptr<BusyCores> busy_;
};

// The floor's time per round trip, by load and number of callers, from this run.
std::map<std::pair<std::int64_t, int>, double>& floors() {
  static std::map<std::pair<std::int64_t, int>, double> f;
  return f;
}

// Times the first thread's loop: wall time per round trip over all callers.
class Stopwatch {
 public:
  void startOnce() {
    if (!started_) start_ = std::chrono::steady_clock::now();
    started_ = true;
  }
  // Microseconds per round trip, each caller's counted.
  double perRoundTrip(const benchmark::State& state) const {
    std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start_;
    return d.count() / static_cast<double>(state.iterations() * state.threads());
  }

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

void recordFloor(benchmark::State& state, const Stopwatch& watch) {
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0 || state.iterations() == 0) return;
  floors()[{state.range(0), state.threads()}] = watch.perRoundTrip(state);
}

// Reports the floor of the same load and number of callers and how many times
// it this measurement took.
void compareWithFloor(benchmark::State& state, const Stopwatch& watch) {
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0 || state.iterations() == 0) return;
  auto it = floors().find({state.range(0), state.threads()});
  if (it == floors().end()) return;  // the floor was filtered out
  state.counters["floor_us"] = it->second;
  state.counters["x_floor"] = watch.perRoundTrip(state) / it->second;
}

void BM_Floor(benchmark::State& state) {
  Echo echo;
  LoadFor load(state);
  Stopwatch watch;
  for (auto _ : state) {
    watch.startOnce();
    if (!echo.roundTrip()) state.SkipWithError("the echo process failed");
  }
  recordFloor(state, watch);
}

// The test worker spoken to directly, without a supervisor: what the worker
// side alone adds to the floor.
void BM_WorkerAlone(benchmark::State& state) {
  Echo worker(HALVO_TEST_WORKER);
  LoadFor load(state);
  Stopwatch watch;
  for (auto _ : state) {
    watch.startOnce();
    if (!worker.roundTrip()) state.SkipWithError("the worker failed");
  }
  compareWithFloor(state, watch);
}

std::shared_ptr<halvo::Supervisor> supervise(const char* path, std::vector<std::string> args) {
  halvo::SupervisorOptions o;
  o.path = path;
  o.args = std::move(args);
  o.env = std::vector<std::string>{"HALVO_TEST_STATE=none"};
  o.noLock = true;
  auto s = halvo::supervise(o);
  while (s->state() != halvo::RunState::Running) usleep(1000);
  return s;
}

void BM_Supervisor(benchmark::State& state) {
  static auto sup = supervise(HALVO_TEST_WORKER, {});
  halvo::CancelToken never;
  LoadFor load(state);
  Stopwatch watch;
  for (auto _ : state) {
    watch.startOnce();
    auto r = sup->call(never, "echo", kPayload);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  compareWithFloor(state, watch);
}

// The supervisor over the C echo process answering as a worker: what the
// supervisor alone adds to the floor.
void BM_SupervisorOverFloor(benchmark::State& state) {
  static auto sup = supervise(HALVO_ECHO_FLOOR, {"-reply"});
  halvo::CancelToken never;
  LoadFor load(state);
  Stopwatch watch;
  for (auto _ : state) {
    watch.startOnce();
    auto r = sup->call(never, "echo", kPayload);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  compareWithFloor(state, watch);
}

void startBridge() {
  static std::once_flag once;
  std::call_once(once, [] {
    char* r = HalvoStart(HALVO_TEST_WORKER, "");
    std::string reply = r;
    HalvoFree(r);
    if (reply != "{}") {
      fprintf(stderr, "HalvoStart: %s\n", reply.c_str());
      std::exit(1);
    }
    for (;;) {
      char* s = HalvoState();
      bool up = std::string(s) == R"({"p":"running"})";
      HalvoFree(s);
      if (up) break;
      usleep(1000);
    }
  });
}

void BM_Bridge(benchmark::State& state) {
  startBridge();
  LoadFor load(state);
  Stopwatch watch;
  for (auto _ : state) {
    watch.startOnce();
    char* r = HalvoCall("echo", kPayload.c_str());
    if (r[0] != '{' || r[1] != '"' || r[2] != 'p') state.SkipWithError(r);
    HalvoFree(r);
  }
  compareWithFloor(state, watch);
}

// Every measurement on quiet cores; the floor and libhalvo's round trip on
// busy cores too. The floors come first, so that the others find theirs.
void quiet(benchmark::internal::Benchmark* b) {
  b->ArgName("busy")->Arg(static_cast<int>(Load::Quiet))->UseRealTime()->Threads(1)->Threads(8);
}
void quietAndBusy(benchmark::internal::Benchmark* b) {
  quiet(b);
  b->Arg(static_cast<int>(Load::Busy));
}
BENCHMARK(BM_Floor)->Apply(quietAndBusy);
BENCHMARK(BM_WorkerAlone)->Apply(quiet);
BENCHMARK(BM_SupervisorOverFloor)->Apply(quiet);
BENCHMARK(BM_Supervisor)->Apply(quiet);
BENCHMARK(BM_Bridge)->Apply(quietAndBusy);

}  // namespace

int main(int argc, char** argv) {
  // The bridge takes its single-copy lock and its worker runs with this
  // environment: keep both in a folder of their own.
  std::string tmpl = (std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  ::setenv("XDG_CACHE_HOME", tmpl.c_str(), 1);
  ::setenv("HALVO_TEST_STATE", "none", 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  HalvoStop();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
