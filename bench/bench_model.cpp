// The app's model from its making to the first status it publishes, each time
// in a fresh program over zuvo-worker on a simulated Mac; and the model's
// resident memory on top of a bare Qt program.
//
// Reported: the time to the first status (manual time), and counters bareKiB
// and modelKiB (the growth with the model and its first status).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "halvo/base/process.hpp"

namespace {

// Reads a number field of the probe's one-line JSON.
double field(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

void BM_ModelFirstStatus(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / ("halvo-bench-model-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir + "/home");
  halvo::run({.path = ZUVO_SIM, .args = {"init", dir + "/root"}}, halvo::Collect::Separate);
  std::vector<std::string> env = {"ZUVO_SYSTEM_ROOT=" + dir + "/root", "HOME=" + dir + "/home",
                                  "XDG_CONFIG_HOME=" + dir + "/home/config", "XDG_CACHE_HOME=" + dir + "/home/cache",
                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"};
  double bare = 0, withModel = 0;
  for (auto _ : state) {
    auto out = halvo::run({.path = HALVO_MODEL_PROBE, .args = {ZUVO_WORKER}, .env = env}, halvo::Collect::OutputOnly);
    const double ms = field(out.out, "firstStatusMs");
    if (!out.status || ms < 0) {
      state.SkipWithError(("the probe failed: " + out.out).c_str());
      break;
    }
    state.SetIterationTime(ms / 1000);
    bare = field(out.out, "bareKiB");
    withModel = field(out.out, "withModelKiB");
  }
  state.counters["bareKiB"] = bare;
  state.counters["modelKiB"] = withModel - bare;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ModelFirstStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
