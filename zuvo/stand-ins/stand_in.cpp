#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

extern char** environ;

namespace zuvo::sim {

bool runningAsRoot() {
  const char* v = std::getenv(kAsRootVar);
  return v && std::string_view(v) == "1";
}

std::vector<std::string> rootEnvironment() {
  std::vector<std::string> env;
  std::string prefix = std::string(kAsRootVar) + "=";
  // An entry already there is left out, so the variable appears once, with the value 1.
  for (char** e = environ; *e; e++)
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  env.push_back(prefix + "1");
  return env;
}

namespace {
// Death by a signal skips the flush at exit, so output is flushed first. The signal may be ignored
// or blocked by inheritance, hence the reset and the unblocking before it is raised.
[[noreturn]] void dieBy(int sig) {
  std::fflush(nullptr);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);  // a signal whose default is to go on
}
}  // namespace

int runStandIn(const SimRoot& root, const ToolInfo& tool, const std::vector<std::string>& args) {
  std::vector<std::string> words{std::string(tool.macPath)};
  words.insert(words.end(), args.begin(), args.end());
  // Logged before the fault is applied, so a run that fails, hangs or is killed still shows.
  root.log(shellLine(words));

  // If the state cannot be read, the tool runs as if no fault were set.
  if (auto st = root.read()) {
    if (auto it = st->faults.find(std::string(tool.name)); it != st->faults.end()) {
      auto fault = Fault::parse(it->second).value_or(Fault{});
      switch (fault.kind) {
        case Fault::Kind::Exit:
          fmt::print(stderr, "{}: simulated failure\n", tool.name);
          return static_cast<int>(fault.value);
        case Fault::Kind::Signal:
          dieBy(static_cast<int>(fault.value));
        case Fault::Kind::Hang:
          for (;;) ::pause();
        case Fault::Kind::Delay:
          // Slow, not stuck: a signal during the wait ends the tool before it
          // has done anything.
          std::this_thread::sleep_for(std::chrono::milliseconds(fault.value));
          break;
        case Fault::Kind::None:
        case Fault::Kind::Missing:
          break;
      }
    }
  }

  if (tool.name == "caffeinate") return caffeinate(root, args);
  if (tool.name == "ioreg") return ioreg(root, args);
  if (tool.name == "pmset") return pmset(root, args);
  if (tool.name == "sudo") return sudo(root, args);
  if (tool.name == "osascript") return osascript(root, args);
  if (tool.name == "visudo") return visudo(root, args);
  fmt::print(stderr, "zuvo-sim: no stand-in for {}\n", tool.name);
  return 2;
}

void endBySignal(int sig) { dieBy(sig); }

}  // namespace zuvo::sim
