#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "halvo/base/stream.hpp"
#include "zuvo/stand-ins/shell_words.hpp"
#include "zuvo/stand-ins/stand_ins.hpp"

namespace zuvo::sim {

namespace {

std::optional<pid_t> parsePid(const std::string& s) {
  pid_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

halvo::UniqueFd openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return halvo::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return halvo::UniqueFd();
#endif
}

}  // namespace

// caffeinate -i [-d] -w PID: holds the assertion until PID ends or it is killed.
int caffeinate(const SimRoot& root, const std::vector<std::string>& args) {
  bool display = args.size() == 4 && args[1] == "-d";
  std::optional<pid_t> watch;
  if ((args.size() == 3 || display) && args[0] == "-i" && args[args.size() - 2] == "-w") {
    watch = parsePid(args.back());
  }
  if (!watch) {
    fmt::print(stderr, "caffeinate: the simulated Mac understands only \"caffeinate -i [-d] -w PID\", not: caffeinate {}\n",
               shellLine(args));
    return 2;
  }

  // Signals are taken through a descriptor, so the record is dropped before
  // the process ends the way a killed caffeinate does.
  sigset_t sigs;
  sigemptyset(&sigs);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&sigs, s);
  ::sigprocmask(SIG_BLOCK, &sigs, nullptr);
  halvo::UniqueFd sigfd(::signalfd(-1, &sigs, SFD_CLOEXEC));
  halvo::UniqueFd pidfd = openPidfd(*watch);

  if (!processAlive(*watch)) {
    fmt::print(stderr, "caffeinate: process {} is not running\n", *watch);
    return 1;
  }
  if (auto r = root.addRecord("assertions", ::getpid(), fmt::format("display={}\nwatch={}\n", display ? 1 : 0, *watch));
      !r) {
    fmt::print(stderr, "caffeinate: {}\n", r.error().text());
    return 1;
  }

  for (;;) {
    pollfd fds[2] = {{sigfd.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    int n = pidfd ? 2 : 1;
    // Without a process descriptor the watched process is looked at ten times a second.
    int rc = ::poll(fds, static_cast<nfds_t>(n), pidfd ? -1 : 100);
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      int sig = SIGTERM;
      if (::read(sigfd.get(), &info, sizeof info) == sizeof info) sig = static_cast<int>(info.ssi_signo);
      root.removeRecord("assertions", ::getpid());
      endBySignal(sig);
    }
    bool ended = pidfd ? (rc > 0 && (fds[1].revents & (POLLIN | POLLHUP))) : !processAlive(*watch);
    if (ended) break;
  }
  root.removeRecord("assertions", ::getpid());
  return 0;
}

}  // namespace zuvo::sim
