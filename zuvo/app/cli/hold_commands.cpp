#include "zuvo/app/cli/hold_commands.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "halvo/base/process.hpp"
#include "halvo/base/system_calls.hpp"
#include "zuvo/app/cli/commands.hpp"
#include "zuvo/app/cli/exit_code.hpp"
#include "zuvo/app/cli/hold_description.hpp"
#include "zuvo/app/cli/process_watch.hpp"
#include "zuvo/app/cli/switch_commands.hpp"
#include "zuvo/contract/status_contract.hpp"

namespace zuvo::cli {
namespace {

constexpr int kCommandNotFound = 127;
constexpr int kCommandNotStarted = 126;
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A hold on its own channel, and what the app has said of it since.
class Hold {
 public:
  // Takes the hold, starting the app when none runs.
  static halvo::Result<Hold> take(const AppPlace& place, contract::HoldKind kind, const std::string& description,
                                  Display display) {
    auto channel = reachApp(place, WhenAbsent::Start);
    if (!channel) return halvo::fail(channel.error());
    halvo::json::Writer w;
    w.beginObject();
    w.key(contract::hold_key::kKind);
    w.value(contract::wireName(kind));
    w.key(contract::hold_key::kDescription);
    w.value(description);
    w.key(contract::hold_key::kDisplay);
    w.value(display == Display::KeptOn);
    w.endObject();
    auto reply = channel->call("hold", w.str());
    if (!reply) return halvo::fail(reply.error());
    if (!reply->ok) return halvo::fail(halvo::Error(reply->error));
    return Hold(std::move(*channel), reply->hold);
  }

  int fd() const { return lost_ ? -1 : channel_.fd(); }
  bool lost() const { return lost_; }

  // Reads what the app sent; says why the hold ended, if it did.
  void read(Terminal& terminal) {
    auto r = channel_.readAvailable();
    for (const HoldEnded& ended : channel_.takeEnded()) {
      if (ended.hold != id_) continue;
      terminal.err(ended.reason + "\n");
      lost_ = true;
    }
    if (!r && !lost_) {
      terminal.err(r.error().text() + "\n");
      lost_ = true;
    }
  }

  // Releases the hold and waits for the app to say so, so that nothing is
  // held once the command has ended.
  void release() {
    if (lost_) return;
    halvo::json::Writer w;
    w.beginObject();
    w.key("hold");
    w.value(id_);
    w.endObject();
    // Closing the channel releases it too, when the app does not answer.
    (void)channel_.call("release", w.str());
  }

 private:
  Hold(Channel channel, std::string id) : channel_(std::move(channel)), id_(std::move(id)) {}
  Channel channel_;
  std::string id_;
  bool lost_ = false;
};

// The program a command names: as it is with a "/", else the first
// executable of that name on PATH (as a shell finds it).
std::optional<std::string> programOf(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// The forwarded signals, blocked in this thread and read from a signalfd for
// as long as it lives; the mask is put back after.
class SignalsRead {
 public:
  static halvo::Result<SignalsRead> block() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kForwarded) sigaddset(&set, sig);
    SignalsRead s;
    if (int e = ::pthread_sigmask(SIG_BLOCK, &set, &s.old_); e != 0)
      return halvo::fail(halvo::Error::system("pthread_sigmask", "", e));
    s.restore_ = true;
    s.fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!s.fd_) return halvo::fail(halvo::Error::system("signalfd", "", errno));
    return s;
  }
  SignalsRead(SignalsRead&& o) noexcept : fd_(std::move(o.fd_)), old_(o.old_), restore_(std::exchange(o.restore_, false)) {}
  ~SignalsRead() {
    if (restore_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  int fd() const { return fd_.get(); }
  // The next signal sent, and whether a process sent it (rather than the
  // terminal, which sends its signals to the whole foreground group).
  std::optional<signalfd_siginfo> next() const {
    signalfd_siginfo info{};
    if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    return info;
  }

 private:
  SignalsRead() = default;
  halvo::UniqueFd fd_;
  sigset_t old_{};
  bool restore_ = false;
};

int exitCodeOf(const halvo::ExitStatus& status) {
  return status.signal != 0 ? 128 + status.signal : status.code;
}

}  // namespace

int runHeld(const RunCommand& command, const AppPlace& place, Terminal& terminal) {
  const auto program = programOf(command.argv.front());
  if (!program) {
    terminal.err(fmt::format("zuvo run cannot find the command {}.\n", command.argv.front()));
    return kCommandNotFound;
  }
  auto signals = SignalsRead::block();
  if (!signals) return failed(terminal, signals.error());
  auto hold = Hold::take(place, contract::HoldKind::Command, commandDescription(command.argv), command.display);
  if (!hold) return failed(terminal, hold.error());

  // A signal while the hold was taken: the command is not started at all.
  if (auto early = signals->next()) {
    hold->release();
    return 128 + static_cast<int>(early->ssi_signo);
  }
  halvo::SpawnOptions spawn;
  spawn.path = *program;
  spawn.argv0 = command.argv.front();
  spawn.args.assign(command.argv.begin() + 1, command.argv.end());
  spawn.in = spawn.out = spawn.err = halvo::Stdio::Inherit;
  auto child = halvo::Child::spawn(spawn);
  if (!child) {
    hold->release();
    terminal.err(child.error().text() + "\n");
    return kCommandNotStarted;
  }
  auto watch = ProcessWatch::open(child->pid());
  if (!watch) {
    // Our own child cannot have gone unreaped; only a system without pidfds gets here.
    terminal.err(watch.error().text() + "\n");
    child->waitUntilEnded();
  }
  while (watch && !watch->ended()) {
    pollfd fds[3] = {{watch->fd(), POLLIN, 0}, {signals->fd(), POLLIN, 0}, {hold->fd(), POLLIN, 0}};
    if (auto ready = halvo::waitReadable(std::span(fds, hold->lost() ? 2 : 3)); !ready) {
      terminal.err(ready.error().text() + "\n");
      child->waitUntilEnded();
      break;
    }
    if (fds[1].revents & POLLIN)
      while (auto info = signals->next())
        if (info->ssi_code != SI_KERNEL) child->kill(static_cast<int>(info->ssi_signo));
    if (!hold->lost() && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) hold->read(terminal);
  }
  (void)child->wait();  // its status is read below
  // What the app sent before the command ended counts, read or not.
  if (!hold->lost()) hold->read(terminal);
  hold->release();
  if (hold->lost()) return code(ExitCode::Failed);
  return exitCodeOf(child->status().value_or(halvo::ExitStatus{1, 0}));
}

int waitHeld(const WaitCommand& command, const AppPlace& place, Terminal& terminal) {
  std::vector<ProcessWatch> watches;
  for (const pid_t pid : command.pids) {
    auto watch = ProcessWatch::open(pid);
    if (!watch) return failed(terminal, watch.error());
    watches.push_back(std::move(*watch));
  }
  auto hold = Hold::take(place, contract::HoldKind::Process, processDescription(command.pids), command.display);
  if (!hold) return failed(terminal, hold.error());
  for (;;) {
    std::erase_if(watches, [](const ProcessWatch& w) { return w.ended(); });
    if (watches.empty()) break;
    std::vector<pollfd> fds{{hold->fd(), POLLIN, 0}};
    for (const ProcessWatch& w : watches) fds.push_back({w.fd(), POLLIN, 0});
    if (auto ready = halvo::waitReadable(fds); !ready) return failed(terminal, ready.error());
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      hold->read(terminal);
      if (hold->lost()) return code(ExitCode::Failed);
    }
  }
  hold->release();
  return code(ExitCode::Done);
}

}  // namespace zuvo::cli
