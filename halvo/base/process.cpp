#include "halvo/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace halvo {

std::string ExitStatus::text() const {
  if (signal != 0) {
    std::string name = ::strsignal(signal) ? ::strsignal(signal) : "";
    if (name.empty()) name = "signal " + std::to_string(signal);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return "signal: " + name;
  }
  return "exit status " + std::to_string(code);
}

struct Child::Impl {
  pid_t pid = -1;
  mutable std::mutex mu;
  bool reaped = false;
  ExitStatus st;
  UniqueFd in, out, err;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (impl_) {
      kill(SIGKILL);
      (void)wait();  // only reaps: a child killed here has no end to report
    }
    impl_ = std::move(o.impl_);
  }
  return *this;
}

Child::~Child() {
  if (!impl_) return;
  kill(SIGKILL);
  (void)wait();  // only reaps: a child killed here has no end to report
}

pid_t Child::pid() const { return impl_->pid; }
UniqueFd& Child::stdinPipe() { return impl_->in; }
UniqueFd& Child::stdoutPipe() { return impl_->out; }
UniqueFd& Child::stderrPipe() { return impl_->err; }

namespace {

// A failed set-up call of posix_spawn, named, for the program it was for.
Error setupFailure(const std::string& path, const char* call, int rc) {
  return wrapErrors("cannot start {}: {}", path, Error::system(call, "", rc));
}

// One thing the child does to its descriptors or folder before its exec.
struct ChildStep {
  enum class Kind { Dup, OpenNull, Chdir };
  Kind kind;
  int fd = -1;      // Dup: the descriptor copied
  int target = -1;  // Dup, OpenNull: where it lands
  int flags = 0;    // OpenNull: the open's flags
  const char* dir = nullptr;  // Chdir: the caller's SpawnOptions::dir
};

// posix_spawn's file actions and attributes. Each is destroyed exactly once,
// and only if it was made. The file actions are also kept as ChildSteps, in
// order, for a child that is forked instead.
class SpawnSetup {
 public:
  explicit SpawnSetup(std::string path) : path_(std::move(path)) {}
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions);
    if (attrMade_) posix_spawnattr_destroy(&attr);
  }

  Result<void> init() {
    if (auto r = check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init"); !r) return r;
    actionsMade_ = true;
    if (auto r = check(posix_spawnattr_init(&attr), "posix_spawnattr_init"); !r) return r;
    attrMade_ = true;
    return {};
  }

  // A set-up call's result: rc is what posix_spawn_* returned.
  Result<void> check(int rc, const char* call) const {
    if (rc != 0) return fail(setupFailure(path_, call, rc));
    return {};
  }

  Result<void> dup(int fd, int target) {
    steps.push_back({ChildStep::Kind::Dup, fd, target});
    return check(posix_spawn_file_actions_adddup2(&actions, fd, target), "posix_spawn_file_actions_adddup2");
  }
  Result<void> openNull(int target, int flags) {
    steps.push_back({ChildStep::Kind::OpenNull, -1, target, flags});
    return check(posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0),
                 "posix_spawn_file_actions_addopen");
  }
  Result<void> chdir(const std::string& dir) {
    steps.push_back({ChildStep::Kind::Chdir, -1, -1, 0, dir.c_str()});
    return check(posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()), "posix_spawn_file_actions_addchdir_np");
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  std::vector<ChildStep> steps;

 private:
  std::string path_;
  bool actionsMade_ = false;
  bool attrMade_ = false;
};

// The child starts with default signal handling and nothing blocked, whatever
// this process ignores or blocks on its threads, and in the group asked for.
Result<void> setAttributes(SpawnSetup& sa, Group group) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (auto r = sa.check(posix_spawnattr_setsigdefault(&sa.attr, &all), "posix_spawnattr_setsigdefault"); !r) return r;
  if (auto r = sa.check(posix_spawnattr_setsigmask(&sa.attr, &none), "posix_spawnattr_setsigmask"); !r) return r;
  if (group == Group::OwnNew) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (auto r = sa.check(posix_spawnattr_setpgroup(&sa.attr, 0), "posix_spawnattr_setpgroup"); !r) return r;
  }
  return sa.check(posix_spawnattr_setflags(&sa.attr, flags), "posix_spawnattr_setflags");
}

// Connects the child's standard stream `target` as `mode` says. The child's end
// of a pipe goes to childEnd, to be kept open until the spawn is done.
Result<void> wireStream(SpawnSetup& sa, Stdio mode, int target, UniqueFd& parentEnd, UniqueFd& childEnd) {
  switch (mode) {
    case Stdio::Inherit:
      return {};
    case Stdio::SameAsOut:
      return sa.dup(1, target);
    case Stdio::Null:
      return sa.openNull(target, target == 0 ? O_RDONLY : O_WRONLY);
    case Stdio::Pipe: {
      auto p = makePipe();
      if (!p) return fail(p.error());
      childEnd = std::move(target == 0 ? p->read : p->write);
      parentEnd = std::move(target == 0 ? p->write : p->read);
      // dup2 onto the target clears close-on-exec for the child's copy only.
      return sa.dup(childEnd.get(), target);
    }
  }
  return {};
}

// Hands `fds` on as 3, 4, .... Each is first copied above that range, so that
// no dup2 can overwrite a descriptor still to be handed on.
Result<void> passDescriptors(SpawnSetup& sa, const std::string& path, const std::vector<int>& fds,
                             std::vector<UniqueFd>& copies) {
  int above = 3 + static_cast<int>(fds.size());
  for (std::size_t i = 0; i < fds.size(); i++) {
    int copy = ::fcntl(fds[i], F_DUPFD_CLOEXEC, above);
    if (copy < 0) return fail(wrapErrors("cannot start {}: {}", path, Error::system("fcntl", "", errno)));
    copies.emplace_back(copy);
    if (auto r = sa.dup(copy, 3 + static_cast<int>(i)); !r) return r;
  }
  return {};
}

// A vector of strings as the char* array exec takes, null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

#if defined(__linux__)

// The forked child's way to its exec: only async-signal-safe calls, on data
// made before the fork. Any failure goes to `report` as an errno value and
// ends the child.
[[noreturn]] void becomeChild(const SpawnSetup& sa, Group group, pid_t parent, int report, const char* path,
                              char* const argv[], char* const envp[]) {
  auto failWith = [report](int err) {
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // Default handling for every signal (those that cannot change refuse quietly).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) (void)::sigaction(sig, &dfl, nullptr);
  if (group == Group::OwnNew && ::setpgid(0, 0) != 0) failWith(errno);
  for (const ChildStep& step : sa.steps) {
    switch (step.kind) {
      case ChildStep::Kind::Dup:
        // dup2 onto itself would leave close-on-exec set.
        if (step.fd == step.target) {
          if (::fcntl(step.fd, F_SETFD, 0) != 0) failWith(errno);
        } else if (::dup2(step.fd, step.target) < 0) {
          failWith(errno);
        }
        break;
      case ChildStep::Kind::OpenNull: {
        int fd = ::open("/dev/null", step.flags);
        if (fd < 0) failWith(errno);
        if (fd != step.target) {
          if (::dup2(fd, step.target) < 0) failWith(errno);
          ::close(fd);
        }
        break;
      }
      case ChildStep::Kind::Chdir:
        if (::chdir(step.dir) != 0) failWith(errno);
        break;
    }
  }
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failWith(errno);
  // The parent ended before the signal was asked for: it will never come.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  failWith(errno);
  ::_exit(127);  // failWith has ended the child already
}

// Starts a child that ends with its parent: posix_spawn cannot ask for the
// parent-death signal, so the child is forked and asks for it itself. Every
// signal is blocked around the fork, so no handler of ours runs in the child.
// A failure before the exec reads as posix_spawn's would.
Result<pid_t> forkChild(const SpawnSetup& sa, const SpawnOptions& opts, int lowestFree, char* const argv[],
                        char* const envp[]) {
  auto report = makePipe();
  if (!report) return fail(wrapErrors("cannot start {}: {}", opts.path, report.error()));
  // Above every descriptor the child is handed, so none lands on it.
  UniqueFd writeEnd(::fcntl(report->write.get(), F_DUPFD_CLOEXEC, lowestFree));
  if (!writeEnd) return fail(wrapErrors("cannot start {}: {}", opts.path, Error::system("fcntl", "", errno)));
  report->write.reset();

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) becomeChild(sa, opts.group, parent, writeEnd.get(), opts.path.c_str(), argv, envp);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(Error::system("cannot start", opts.path, forkErr));
  writeEnd.reset();

  // Nothing to read once the exec has closed the child's copy.
  int err = 0;
  ssize_t n;
  while ((n = ::read(report->read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return pid;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return fail(Error::system("cannot start", opts.path, err));
}

#endif

}  // namespace

Result<Child> Child::spawn(const SpawnOptions& opts) {
  auto impl = std::make_unique<Impl>();
  SpawnSetup sa(opts.path);
  if (auto r = sa.init(); !r) return fail(r.error());
  if (auto r = setAttributes(sa, opts.group); !r) return fail(r.error());

  // The child's ends and copies, kept open until the spawn is done.
  UniqueFd childEnds[3];
  std::vector<UniqueFd> copies;
  if (auto r = wireStream(sa, opts.in, 0, impl->in, childEnds[0]); !r) return fail(r.error());
  if (auto r = wireStream(sa, opts.out, 1, impl->out, childEnds[1]); !r) return fail(r.error());
  if (auto r = wireStream(sa, opts.err, 2, impl->err, childEnds[2]); !r) return fail(r.error());
  if (auto r = passDescriptors(sa, opts.path, opts.passFds, copies); !r) return fail(r.error());
  if (!opts.dir.empty()) {
    if (auto r = sa.chdir(opts.dir); !r) return fail(r.error());
  }

  std::vector<std::string> argvStore;
  argvStore.push_back(opts.argv0.empty() ? opts.path : opts.argv0);
  argvStore.insert(argvStore.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv = pointers(argvStore);
  std::vector<std::string> envStore = opts.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointers(envStore);

  char* const* childEnv = opts.env ? envp.data() : environ;
  pid_t pid = -1;
#if defined(__linux__)
  if (opts.lifetime == Lifetime::EndsWithParent) {
    auto forked = forkChild(sa, opts, 3 + static_cast<int>(opts.passFds.size()), argv.data(), childEnv);
    if (!forked) return fail(forked.error());
    impl->pid = *forked;
    return Child(std::move(impl));
  }
#endif
  int rc = ::posix_spawn(&pid, opts.path.c_str(), &sa.actions, &sa.attr, argv.data(), childEnv);
  if (rc != 0) return fail(Error::system("cannot start", opts.path, rc));
  impl->pid = pid;
  return Child(std::move(impl));
}

Result<void> Child::wait() {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->reaped) {
      if (impl_->st.success()) return {};
      return fail(Error(impl_->st.text()));
    }
  }
  // Wait without reaping, so that kill() from another thread, which checks
  // `reaped` under the lock, can never hit a recycled process id.
  waitUntilEnded();
  std::lock_guard lk(impl_->mu);
  if (!impl_->reaped) {
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(impl_->pid, &st, 0)) < 0 && errno == EINTR) {
    }
    impl_->reaped = true;
    if (r == impl_->pid) {
      if (WIFEXITED(st)) impl_->st.code = WEXITSTATUS(st);
      if (WIFSIGNALED(st)) impl_->st.signal = WTERMSIG(st);
    } else {
      impl_->st.code = -1;
    }
  }
  if (impl_->st.success()) return {};
  return fail(Error(impl_->st.text()));
}

std::optional<ExitStatus> Child::status() const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->reaped) return std::nullopt;
  return impl_->st;
}

void Child::kill(int sig) const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->reaped && impl_->pid > 0) ::kill(impl_->pid, sig);
}

void Child::killGroup(int sig) const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->reaped && impl_->pid > 0) ::kill(-impl_->pid, sig);
}

void Child::waitUntilEnded() const {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->reaped) return;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

bool Child::waitUntilEndedBy(Clock::time_point deadline) const {
  // Short naps at first, since most children end within milliseconds, then
  // longer ones.
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard lk(impl_->mu);
      if (impl_->reaped) return true;
    }
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    // Anything but "still running" (si_pid 0) means waiting further is useless.
    if (rc != 0 || info.si_pid != 0) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(20));
  }
}

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool waitGroupEmpty(pid_t pgid, Duration limit) {
  auto deadline = Clock::now() + limit;
  // Short naps at first, since a group usually empties within milliseconds of
  // its signal, then longer ones.
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(50));
  }
}

namespace {

// Ends a run's child when the run's cancel fires (from the firing thread),
// the way the caller chose for a child out of time, for as long as this
// lives; the end then comes through the output and the wait as any other.
// The child outlives it.
class EndOnCancel {
 public:
  EndOnCancel(const CancelToken& cancel, const Child& child, int sig) : reach_(std::make_shared<Reach>(&child)) {
    sub_ = cancel.done().onFire([reach = reach_, sig] {
      std::lock_guard lk(reach->mu);
      if (reach->child) reach->child->kill(sig);
    });
  }
  // A callback already under way finishes before the child can go.
  ~EndOnCancel() {
    sub_.reset();
    std::lock_guard lk(reach_->mu);
    reach_->child = nullptr;
  }
  EndOnCancel(const EndOnCancel&) = delete;
  EndOnCancel& operator=(const EndOnCancel&) = delete;

 private:
  struct Reach {
    explicit Reach(const Child* c) : child(c) {}
    std::mutex mu;
    const Child* child;
  };
  std::shared_ptr<Reach> reach_;
  Subscription sub_;
};

// How collecting a child's output ended.
enum class Collected { Whole, OutOfTime, TooMuch };

// Reads the child's output pipes to their ends into res, until the deadline
// or until more than `cap` bytes have come.
Collected collectOutput(UniqueFd& out, UniqueFd& err, RunOutput& res, std::optional<Clock::time_point> deadline,
                        std::optional<OutputCap> cap) {
  char buf[8192];
  std::size_t collected = 0;
  while (out || err) {
    pollfd fds[2];
    int n = 0;
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Collected::OutOfTime;
      wait = static_cast<int>(std::min<std::int64_t>(left, 60'000));
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool isOut = out && fds[i].fd == out.get();
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        (isOut ? out : err).reset();
        continue;
      }
      std::size_t got = static_cast<std::size_t>(r);
      collected += got;
      if (cap && collected > cap->bytes) {
        std::size_t room = got - (collected - cap->bytes);
        (isOut ? res.out : res.err).append(buf, room);
        return Collected::TooMuch;
      }
      (isOut ? res.out : res.err).append(buf, got);
    }
  }
  return Collected::Whole;
}

}  // namespace

RunOutput run(const SpawnOptions& optsIn, Collect collect, std::optional<TimeLimit> limit,
              std::optional<OutputCap> cap, const CancelToken& cancel) {
  RunOutput res{{}, {}, {}};
  SpawnOptions opts = optsIn;
  opts.in = Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = collect == Collect::Separate ? Stdio::Pipe : Stdio::Null;
  if (collect == Collect::Combined) opts.err = Stdio::SameAsOut;
  const int endSignal = limit ? limit->signal : SIGKILL;
  auto cancelled = [&] {
    return fail(wrapErrors("{} was cancelled: {}", opts.path, cancel.err().value_or(ErrTokenCancelled())));
  };
  if (cancel.cancelled()) {
    res.status = cancelled();
    return res;
  }

  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + limit->after;
  auto child = Child::spawn(opts);
  if (!child) {
    res.status = fail(child.error());
    return res;
  }
  std::optional<EndOnCancel> onCancel(std::in_place, cancel, *child, endSignal);
  UniqueFd out = std::move(child->stdoutPipe());
  UniqueFd err = std::move(child->stderrPipe());
  Collected collected = collectOutput(out, err, res, deadline, cap);
  // A child may close its output and go on running: the deadline holds for its end too.
  if (collected == Collected::Whole && (!deadline || child->waitUntilEndedBy(*deadline))) {
    res.status = child->wait();
    onCancel.reset();
    if (!res.status && cancel.cancelled()) res.status = cancelled();
    return res;
  }
  // Out of time or writing too much: ended the way the caller chose, and
  // reaped before we go on.
  child->kill(endSignal);
  out.reset();
  err.reset();
  (void)child->wait();  // only reaps: the run's failure is the time limit or the cap
  if (collected == Collected::TooMuch) {
    res.status = fail(formatError("{} wrote more than {} bytes", opts.path, cap->bytes));
  } else {
    res.status = fail(formatError("{} did not answer within {}", opts.path, formatDuration(limit->after)));
  }
  return res;
}

void exitProcess(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace halvo
