// A request's round trip, call -> worker -> reply, through the supervisor to a
// child worker ("echo" of the test worker) and through libhalvo's C functions,
// with one caller and with eight at once. The floor beside them: the same line
// round trips through two pipes to an echo process written in C, one process
// per caller. The aim is a round trip within four times the floor.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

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

void BM_Floor(benchmark::State& state) {
  Echo echo;
  for (auto _ : state)
    if (!echo.roundTrip()) state.SkipWithError("the echo process failed");
  state.SetItemsProcessed(state.iterations());
}

// The test worker spoken to directly, without a supervisor: what the worker
// side alone adds to the floor.
void BM_WorkerAlone(benchmark::State& state) {
  Echo worker(HALVO_TEST_WORKER);
  for (auto _ : state)
    if (!worker.roundTrip()) state.SkipWithError("the worker failed");
  state.SetItemsProcessed(state.iterations());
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
  for (auto _ : state) {
    auto r = sup->call(never, "echo", kPayload);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

// The supervisor over the C echo process answering as a worker: what the
// supervisor alone adds to the floor.
void BM_SupervisorOverFloor(benchmark::State& state) {
  static auto sup = supervise(HALVO_ECHO_FLOOR, {"-reply"});
  halvo::CancelToken never;
  for (auto _ : state) {
    auto r = sup->call(never, "echo", kPayload);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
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
  for (auto _ : state) {
    char* r = HalvoCall("echo", kPayload.c_str());
    if (r[0] != '{' || r[1] != '"' || r[2] != 'p') state.SkipWithError(r);
    HalvoFree(r);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Floor)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_WorkerAlone)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_SupervisorOverFloor)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_Supervisor)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_Bridge)->UseRealTime()->Threads(1)->Threads(8);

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
