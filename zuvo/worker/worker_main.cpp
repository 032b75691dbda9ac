// zuvo-worker: the keep-awake worker, or, with -helper, its closed-lid helper.
// On a Mac the worker's effects are the Mac's (MacPower).

#include <memory>
#include <string>
#include <vector>

#include "halvo/worker/flags.hpp"
#include "halvo/worker/worker.hpp"
#include "zuvo/worker/mac/helper.hpp"
#include "zuvo/worker/mac/mac_power.hpp"
#include "zuvo/worker/startup.hpp"

int main(int argc, char** argv) {
  halvo::WorkerOptions opts;
  opts.version = zuvo::kVersion;
  halvo::FlagSet flags(argc > 0 ? argv[0] : "zuvo-worker");
  opts.registerFlags(flags);
  std::string helper;
  std::int64_t parent = 0;
  flags.stringFlag("helper", &helper, "run as the helper, kept going by this file (the worker runs this as the user)");
  flags.intFlag("parent", &parent, "the helper's worker, by process id");
  flags.parseOrExit(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));

  if (!helper.empty()) halvo::exitProcess(zuvo::runHelper(helper, static_cast<pid_t>(parent)));

  opts.printVersionAndExit();
  halvo::exitProcess(zuvo::runWorker(std::move(opts), std::make_shared<zuvo::MacPower>(zuvo::currentUser)));
}
