// zuvo-worker: the keep-awake worker, or, with -helper, its closed-lid helper,
// or, with -repair, the run at login that mends what a helper left behind.
// Which machine it acts on is chosen here, and only here: on a Mac, the Mac
// (MacPower); on Linux, the simulated Mac when ZUVO_SYSTEM_ROOT names one,
// else the Linux machine itself (LinuxPower), whose thermal zones are read
// under ZUVO_THERMAL_ROOT when that names a folder. The environment is read
// once, here; the helper role follows the same choice, as the worker hands its
// helper the root it acts on.

#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo/worker/flags.hpp"
#include "halvo/worker/worker.hpp"
#include "zuvo/version.hpp"
#include "zuvo/worker/mac/helper.hpp"
#include "zuvo/worker/mac/login_repair.hpp"
#include "zuvo/worker/mac/mac_power.hpp"
#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/startup.hpp"
#if defined(__linux__)
#include "zuvo/worker/linux/linux_power.hpp"
#include "zuvo/worker/linux/logind_helper.hpp"
#endif

namespace {

// The machine a worker acts on: its Power, the line that names it in the log,
// and how its helper role runs.
struct Backend {
  std::shared_ptr<zuvo::Power> power;
  std::string line;
  std::function<int(const std::string& flagFile, pid_t parent)> runHelper;
};

Backend macBackend(const zuvo::SystemTools& system, std::string line) {
  // Without a configuration folder no worker serves (it has no profile
  // folder either), so no helper starts that the entry would be for.
  auto atLogin = zuvo::LoginRepair::forThisUser(system);
  return {std::make_shared<zuvo::MacPower>(system, zuvo::currentUser,
                                           atLogin ? std::optional(*atLogin) : std::nullopt),
          std::move(line),
          [system](const std::string& flagFile, pid_t parent) { return zuvo::runHelper(system, flagFile, parent); }};
}

Backend chooseBackend(const zuvo::SystemTools& system, const std::string& thermalRoot) {
#if defined(__linux__)
  if (system.root() == "/")
    return {std::make_shared<zuvo::LinuxPower>(thermalRoot), zuvo::kLinuxLine, zuvo::runLogindHelper};
  return macBackend(system, fmt::format("on a simulated Mac at {}", system.root()));
#else
  (void)thermalRoot;
  return macBackend(system, "");
#endif
}

// The folder of the thermal zones a Linux machine's heat is read from.
std::string thermalRootFromEnvironment() {
#if defined(__linux__)
  const char* root = std::getenv(zuvo::kThermalRootVar);
  if (root && *root) return root;
  return zuvo::kThermalRoot;
#else
  return "";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  halvo::WorkerOptions opts;
  opts.version = zuvo::kVersion;
  halvo::FlagSet flags(argc > 0 ? argv[0] : "zuvo-worker");
  opts.registerFlags(flags);
  std::string helper;
  std::int64_t parent = 0;
  flags.stringFlag("helper", &helper, "run as the helper, kept going by this file (the worker runs this as the user)");
  flags.intFlag("parent", &parent, "the helper's worker, by process id");
  bool repair = false;
  flags.boolFlag(std::string(zuvo::kRepairFlag), &repair,
                 "enable sleep again if a helper that ended with its worker left it disabled, and exit "
                 "(run at every login)");
  flags.parseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

  Backend backend = chooseBackend(zuvo::SystemTools::fromEnvironment(), thermalRootFromEnvironment());
  if (!helper.empty()) halvo::exitProcess(backend.runHelper(helper, static_cast<pid_t>(parent)));
  if (repair) halvo::exitProcess(zuvo::runRepair(*backend.power));

  opts.printVersionAndExit();
  halvo::exitProcess(zuvo::runWorker(std::move(opts), std::move(backend.power), backend.line));
}
