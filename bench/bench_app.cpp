// The app from its start to the first status shown in its panel, each time in
// a fresh program over zuvo-worker on a simulated Mac, off screen; and its
// resident memory with the panel open and closed. Beside each, the floor: the
// same panel built the same way in a bare Qt Quick program, without worker,
// bridge or tray icon.
//
// Each program runs once before it is measured, unmeasured: the app's first
// start copies the worker out of its files, which later starts find in place.
//
// Reported: the time to the first status shown (manual time), and counters
// openKiB and closedKiB; the app's row also gives its ratios to the floor
// measured in the same run: timeVsFloor (the mean times) and memVsFloor
// (openKiB).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "halvo/base/process.hpp"

namespace {

double field(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

struct Run {
  double ms = -1, openKiB = 0, closedKiB = 0;
};

// The floor's figures of this run, for the app's ratios.
struct Floor {
  double meanMs = 0, openKiB = 0;
};
Floor floorOfThisRun;

// A private home and simulated Mac; the probe runs in it with `mode`.
Run probe(const std::string& dir, const char* mode) {
  const std::vector<std::string> env = {"ZUVO_SYSTEM_ROOT=" + dir + "/root",
                                        "HOME=" + dir + "/home",
                                        "XDG_CONFIG_HOME=" + dir + "/home/config",
                                        "XDG_CACHE_HOME=" + dir + "/home/cache",
                                        "XDG_RUNTIME_DIR=" + dir + "/home/run",
                                        "PATH=/usr/bin:/bin",
                                        "QT_QPA_PLATFORM=offscreen"};
  auto out = halvo::run({.path = ZUVO_APP_PROBE, .args = {mode}, .env = env}, halvo::Collect::OutputOnly);
  if (!out.status) return {};
  return {field(out.out, "firstStatusMs"), field(out.out, "openKiB"), field(out.out, "closedKiB")};
}

// The mean time and the last run's memory.
struct Measured {
  double meanMs = 0, openKiB = 0;
};

Measured measure(benchmark::State& state, const char* mode) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("zuvo-bench-app-" + std::to_string(::getpid()) + "-" + mode);
  std::filesystem::create_directories(dir + "/home/run");
  std::filesystem::permissions(dir + "/home/run", std::filesystem::perms::owner_all);
  halvo::run({.path = ZUVO_SIM, .args = {"init", dir + "/root"}}, halvo::Collect::Separate);
  Run last = probe(dir, mode);
  double totalMs = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    if (last.ms >= 0) last = probe(dir, mode);
    if (last.ms < 0) {
      state.SkipWithError("the probe failed");
      break;
    }
    state.SetIterationTime(last.ms / 1000);
    totalMs += last.ms;
    ++runs;
  }
  state.counters["openKiB"] = last.openKiB;
  state.counters["closedKiB"] = last.closedKiB;
  std::filesystem::remove_all(dir);
  return {runs ? totalMs / static_cast<double>(runs) : 0, last.openKiB};
}

void BM_FloorPanelShown(benchmark::State& state) {
  const Measured floor = measure(state, "floor");
  floorOfThisRun = {floor.meanMs, floor.openKiB};
}

void BM_AppFirstStatusShown(benchmark::State& state) {
  const Measured app = measure(state, "app");
  if (floorOfThisRun.meanMs <= 0 || floorOfThisRun.openKiB <= 0) return;
  state.counters["timeVsFloor"] = app.meanMs / floorOfThisRun.meanMs;
  state.counters["memVsFloor"] = app.openKiB / floorOfThisRun.openKiB;
}
BENCHMARK(BM_FloorPanelShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AppFirstStatusShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
