#include "zuvo/worker/mac/helper.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "halvo/base/concurrency.hpp"
#include "zuvo/worker/mac/probes.hpp"
#include "halvo/base/text.hpp"
#include "zuvo/worker/mac/system_tools.hpp"

namespace zuvo {

halvo::Result<void> pmset(std::vector<std::string> args) {
  std::vector<std::string> all{"-n", std::string(tools::kPmset)};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  auto out = tools::runTool(tools::kSudo, std::move(all), halvo::Collect::Combined);
  if (out.status) return {};
  return halvo::fail(halvo::wrapf("{} ({})", halvo::trimSpace(out.out), out.status.error()));
}

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

namespace {

constexpr auto kPoll = std::chrono::milliseconds(500);

// The helper's failure lines go to standard error whatever -quiet says: they
// are how the worker learns why the helper ended.
void complain(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

enum class Ending { Quietly, PutToSleep };

// The flag file's verdict: nullopt while closed-lid mode is still wanted.
std::optional<Ending> readFlag(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Ending::PutToSleep;
  std::stringstream text;
  text << in.rdbuf();
  if (halvo::trimSpace(text.str()) == "handover") return Ending::Quietly;
  return std::nullopt;
}

}  // namespace

int runHelper(const std::string& flagFile, pid_t parent) {
  // Blocked before any thread exists, so every thread inherits the mask and the
  // signals wait for the one thread that takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  halvo::Signal signalled;
  halvo::go([stopSignals, signalled] {
    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    signalled.fire();
  });

  if (auto r = pmset({"-a", "disablesleep", "1"}); !r) {
    complain(fmt::format("could not disable sleep: {}", r.error()));
    return 1;
  }

  Ending ending = Ending::Quietly;
  halvo::Ticker ticker(kPoll);
  for (;;) {
    if (!ticker.next(signalled)) break;
    if (auto verdict = readFlag(flagFile)) {
      ending = *verdict;
      break;
    }
    if (parent > 0 && !processAlive(parent)) break;
    bool closed = lid().closed;
    bool disabled = sleepDisabled();
    // With the lid closed the setting goes back to normal and the worker's hold
    // keeps idle sleep off; failures here are retried on the next pass.
    if (closed && disabled) (void)pmset({"-a", "disablesleep", "0"});
    else if (!closed && !disabled) (void)pmset({"-a", "disablesleep", "1"});
  }

  if (sleepDisabled()) {
    if (auto r = pmset({"-a", "disablesleep", "0"}); !r) {
      complain(fmt::format("could not enable sleep again: {}", r.error()));
      return 1;
    }
    return 0;
  }
  if (ending == Ending::PutToSleep && lid().closed) {
    if (auto r = pmset({"sleepnow"}); !r) {
      complain(fmt::format("could not put the Mac to sleep: {}", r.error()));
      return 1;
    }
  }
  return 0;
}

}  // namespace zuvo
