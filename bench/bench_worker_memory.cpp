// The keep-awake worker's resident memory while idle, beside `sleep`'s from
// the same run as the floor: a fresh zuvo-worker serving (HALVO_SERVE=1) on a
// simulated Mac, and on Linux also on this machine's backend against
// dbusmock's logind, UPower and polkit on private buses, each measured once
// its first state event is out and its memory has stopped changing.
//   BM_WorkerIdleOnSimulatedMac  counters worker_MB, sleep_MB, ratio
//   BM_WorkerIdleOnLinux         the same
// Aim: worker_MB at most 3. After the runs, the last worker's resident
// memory is listed by what holds it (its smaps), each mapped file, the heap,
// the stacks and malloc's arenas, beside the floor's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/lines.hpp"
#include "halvo/base/process.hpp"
#include "resident.hpp"
#if defined(ZUVO_LINUX_MOCKS)
#include "zuvo/worker/linux/testing/private_buses.hpp"
#endif

namespace {

using namespace std::chrono_literals;

// A program the measure runs: its path, arguments and environment.
struct Program {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// The folder of the simulated Mac and its home, removed at the end.
std::string benchFolder() {
  static const std::string dir =
      std::filesystem::temp_directory_path() / ("halvo-bench-worker-memory-" + std::to_string(::getpid()));
  return dir;
}

// A home of its own for each worker kind, under the bench folder.
std::vector<std::string> homeEnv(const std::string& home) {
  std::filesystem::create_directories(home + "/config");
  std::filesystem::create_directories(home + "/cache");
  return {"HALVO_SERVE=1", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
          "XDG_CACHE_HOME=" + home + "/cache", "PATH=/usr/bin:/bin"};
}

Program workerOnSimulatedMac() {
  const std::string dir = benchFolder() + "/mac";
  auto made = halvo::run({.path = ZUVO_SIM, .args = {"init", dir + "/root"}}, halvo::Collect::Combined);
  if (!made.status) {
    fmt::print(stderr, "zuvo-sim init: {} {}\n", made.status.error(), made.out);
    std::exit(1);
  }
  auto env = homeEnv(dir + "/home");
  env.push_back("ZUVO_SYSTEM_ROOT=" + dir + "/root");
  return {ZUVO_WORKER, {}, env};
}

// Waits until the process's resident memory has not changed for a while
// (its start-up is over), up to a limit; the last reading.
long settledResidentKiB(int pid) {
  constexpr int kSteadyLooks = 10;
  long last = -1;
  int steady = 0;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    const long now = bench::residentKiB(pid);
    steady = now == last ? steady + 1 : 0;
    last = now;
    if (steady == kSteadyLooks) break;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

// One measure: the worker until its first state event, then idle; `sleep`
// beside it with the same environment.
struct Reading {
  long workerKiB = 0, sleepKiB = 0;
  std::map<std::string, long> workerBy, sleepBy;
};

halvo::Child spawn(const Program& p, halvo::Stdio in, halvo::Stdio out) {
  halvo::SpawnOptions o;
  o.path = p.path;
  o.args = p.args;
  o.env = p.env;
  o.in = in;
  o.out = out;
  auto child = halvo::Child::spawn(o);
  if (!child) {
    fmt::print(stderr, "{}\n", child.error());
    std::exit(1);
  }
  return std::move(*child);
}

std::optional<Reading> measureOnce(const Program& worker, std::string& failure) {
  halvo::Child w = spawn(worker, halvo::Stdio::Pipe, halvo::Stdio::Pipe);
  halvo::FdReader out(std::move(w.stdoutPipe()));
  halvo::LineReader lines(out);
  for (;;) {
    auto line = lines.next();
    if (!line || !*line) {
      failure = "the worker ended before its first state event";
      return std::nullopt;
    }
    if ((*line)->find(R"("t":"event")") != std::string_view::npos) break;
  }
  halvo::Child floor = spawn({"/bin/sleep", {"1000"}, worker.env}, halvo::Stdio::Null, halvo::Stdio::Null);
  Reading r;
  r.workerKiB = settledResidentKiB(w.pid());
  r.sleepKiB = settledResidentKiB(floor.pid());
  r.workerBy = bench::residentByHolder(w.pid());
  r.sleepBy = bench::residentByHolder(floor.pid());
  return r;
}

// The last reading of each benchmark, listed after the runs.
std::map<std::string, Reading>& lastReadings() {
  static std::map<std::string, Reading> readings;
  return readings;
}

void measure(benchmark::State& state, const std::string& name, const Program& worker) {
  long workerTotal = 0, floorTotal = 0;
  int runs = 0;
  for (auto _ : state) {
    std::string failure;
    auto r = measureOnce(worker, failure);
    if (!r) {
      state.SkipWithError(failure.c_str());
      return;
    }
    workerTotal += r->workerKiB;
    floorTotal += r->sleepKiB;
    runs++;
    lastReadings()[name] = *r;
  }
  const double workerMB = static_cast<double>(workerTotal) / runs * 1024 / 1e6;
  const double sleepMB = static_cast<double>(floorTotal) / runs * 1024 / 1e6;
  state.counters["worker_MB"] = workerMB;
  state.counters["sleep_MB"] = sleepMB;
  state.counters["ratio"] = workerMB / sleepMB;
}

void BM_WorkerIdleOnSimulatedMac(benchmark::State& state) { measure(state, "on a simulated Mac", workerOnSimulatedMac()); }
BENCHMARK(BM_WorkerIdleOnSimulatedMac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#if defined(ZUVO_LINUX_MOCKS)
void BM_WorkerIdleOnLinux(benchmark::State& state) {
  zuvo::testing::PrivateBuses buses;
  auto env = homeEnv(benchFolder() + "/linux");
  for (auto& e : buses.env()) env.push_back(e);
  env.push_back("ZUVO_SYSTEM_ROOT=");
  measure(state, "on Linux", {ZUVO_WORKER, {}, env});
}
BENCHMARK(BM_WorkerIdleOnLinux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

// The readings side by side, holder by holder, largest first.
void printReadings() {
  for (const auto& [name, r] : lastReadings()) {
    std::vector<std::pair<long, std::string>> rows;
    for (const auto& [holder, kib] : r.workerBy) rows.push_back({kib, holder});
    std::sort(rows.rbegin(), rows.rend());
    fmt::print("\nThe worker {}: resident KiB by holder (worker {} KiB, sleep {} KiB)\n", name, r.workerKiB, r.sleepKiB);
    fmt::print("{:>8} {:>8}  {}\n", "worker", "sleep", "holder");
    for (const auto& [kib, holder] : rows) {
      auto inFloor = r.sleepBy.find(holder);
      fmt::print("{:>8} {:>8}  {}\n", kib, inFloor == r.sleepBy.end() ? std::string("-") : std::to_string(inFloor->second),
                 holder);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printReadings();
  std::error_code ec;
  std::filesystem::remove_all(benchFolder(), ec);
  return 0;
}
