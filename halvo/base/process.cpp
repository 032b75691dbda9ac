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

#include "halvo/base/system_calls.hpp"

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

// posix_spawn's file actions and attributes. Each is destroyed exactly once,
// and only if it was made.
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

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

// One step a child takes before its program runs: descriptor `from` copied
// onto `target` (Copy), or /dev/null opened there with `flags` (OpenNull).
struct ChildStep {
  enum class Kind { Copy, OpenNull } kind;
  int from = -1;
  int target = -1;
  int flags = 0;
};

// Connects the child's standard stream `target` as `mode` says. The child's end
// of a pipe goes to childEnd, to be kept open until the spawn is done.
Result<void> wireStream(Stdio mode, int target, UniqueFd& parentEnd, UniqueFd& childEnd,
                        std::vector<ChildStep>& steps) {
  switch (mode) {
    case Stdio::Inherit:
      return {};
    case Stdio::SameAsOut:
      steps.push_back({ChildStep::Kind::Copy, 1, target});
      return {};
    case Stdio::Null:
      steps.push_back({ChildStep::Kind::OpenNull, -1, target, target == 0 ? O_RDONLY : O_WRONLY});
      return {};
    case Stdio::Pipe: {
      auto p = makePipe();
      if (!p) return fail(p.error());
      childEnd = std::move(target == 0 ? p->read : p->write);
      parentEnd = std::move(target == 0 ? p->write : p->read);
      // Copying onto the target clears close-on-exec for the child's copy only.
      steps.push_back({ChildStep::Kind::Copy, childEnd.get(), target});
      return {};
    }
  }
  return {};
}

// Hands `fds` on as 3, 4, .... Each is first copied above that range, so that
// no copy onto a target can overwrite a descriptor still to be handed on.
Result<void> passDescriptors(const std::string& path, const std::vector<int>& fds, std::vector<UniqueFd>& copies,
                             std::vector<ChildStep>& steps) {
  int above = 3 + static_cast<int>(fds.size());
  for (std::size_t i = 0; i < fds.size(); i++) {
    int copy = ::fcntl(fds[i], F_DUPFD_CLOEXEC, above);
    if (copy < 0) return fail(wrapErrors("cannot start {}: {}", path, Error::system("fcntl", "", errno)));
    copies.emplace_back(copy);
    steps.push_back({ChildStep::Kind::Copy, copy, 3 + static_cast<int>(i)});
  }
  return {};
}

// The steps and the working folder as posix_spawn's file actions.
Result<void> addFileActions(SpawnSetup& sa, const std::vector<ChildStep>& steps, const std::string& dir) {
  for (const auto& step : steps) {
    auto r = step.kind == ChildStep::Kind::Copy
                 ? sa.check(posix_spawn_file_actions_adddup2(&sa.actions, step.from, step.target),
                            "posix_spawn_file_actions_adddup2")
                 : sa.check(posix_spawn_file_actions_addopen(&sa.actions, step.target, "/dev/null", step.flags, 0),
                            "posix_spawn_file_actions_addopen");
    if (!r) return r;
  }
  if (dir.empty()) return {};
  return sa.check(posix_spawn_file_actions_addchdir_np(&sa.actions, dir.c_str()),
                  "posix_spawn_file_actions_addchdir_np");
}

// A vector of strings as the char* array exec takes, null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the child runs: its path, argument and environment arrays, kept alive
// until the start is done.
struct Program {
  explicit Program(const SpawnOptions& opts)
      : argvStore(argumentsOf(opts)), envStore(opts.env.value_or(std::vector<std::string>{})),
        argv(pointers(argvStore)), envp(pointers(envStore)), env(opts.env ? envp.data() : environ) {}

  static std::vector<std::string> argumentsOf(const SpawnOptions& opts) {
    std::vector<std::string> out{opts.argv0.empty() ? opts.path : opts.argv0};
    out.insert(out.end(), opts.args.begin(), opts.args.end());
    return out;
  }

  std::vector<std::string> argvStore, envStore;
  std::vector<char*> argv, envp;
  char** env;
};

// In the child between fork and exec, where only async-signal-safe calls may
// be made: what posix_spawn does for a child (default signal handling,
// nothing blocked, the group, the steps, the folder), then the limits and the
// parent-death signal. The errno of the first call that fails, or 0.
int prepareForkedChild(const SpawnOptions& opts, const std::vector<ChildStep>& steps, pid_t parent) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) (void)::sigaction(sig, &dfl, nullptr);  // SIGKILL and SIGSTOP refuse
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return errno;
  if (opts.group == Group::OwnNew && ::setpgid(0, 0) != 0) return errno;
  for (const auto& step : steps) {
    int from = step.from;
    if (step.kind == ChildStep::Kind::OpenNull && (from = ::open("/dev/null", step.flags | O_CLOEXEC)) < 0) return errno;
    // A copy onto itself leaves close-on-exec set: clear it as posix_spawn does.
    int done = from == step.target ? ::fcntl(from, F_SETFD, 0) : ::dup2(from, step.target);
    if (done < 0) return errno;
  }
  if (!opts.dir.empty() && ::chdir(opts.dir.c_str()) != 0) return errno;
  for (const auto& limit : opts.limits) {
    struct rlimit value = {limit.value, limit.value};
    if (::setrlimit(limit.resource, &value) != 0) return errno;
  }
#if defined(__linux__)
  if (opts.lifetime == Lifetime::EndsWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    // The parent ended before the signal was asked for: it will never come.
    if (::getppid() != parent) ::_exit(127);
  }
#endif
  return 0;
}

// The close-on-exec pipe through which a forked child reports its start: its
// writing end above every descriptor the steps make, so none replaces it.
Result<Pipe> startReport(const SpawnOptions& opts) {
  auto report = makePipe();
  if (!report) return fail(wrapErrors("cannot start {}: {}", opts.path, report.error()));
  auto reportEnd = duplicateFd(report->write.get(), 3 + static_cast<int>(opts.passFds.size()), "the start report");
  if (!reportEnd) return fail(wrapErrors("cannot start {}: {}", opts.path, reportEnd.error()));
  report->write = std::move(*reportEnd);
  return report;
}

// The child's standard streams and handed-on descriptors, as the steps it
// takes before its program runs. The child's ends and copies are kept open
// until the start is done.
struct Wiring {
  UniqueFd parentEnds[3];
  UniqueFd childEnds[3];
  std::vector<UniqueFd> copies;
  std::vector<ChildStep> steps;
};

Result<void> wire(const SpawnOptions& opts, Wiring& w) {
  const Stdio modes[3] = {opts.in, opts.out, opts.err};
  for (int fd = 0; fd < 3; fd++)
    if (auto r = wireStream(modes[fd], fd, w.parentEnds[fd], w.childEnds[fd], w.steps); !r) return r;
  return passDescriptors(opts.path, opts.passFds, w.copies, w.steps);
}

// Starts the child with fork and exec, for what posix_spawn cannot do. A
// close-on-exec pipe brings back the errno of a child that could not run its
// program; such a child is reaped here.
Result<pid_t> forkAndExec(const SpawnOptions& opts, const std::vector<ChildStep>& steps, Program& program) {
  auto report = startReport(opts);
  if (!report) return fail(report.error());
  // Every signal is blocked around the fork, so no handler of ours runs in
  // the child before it sets default handling.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  int forkErr = errno;
  if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(Error::system("cannot start", opts.path, forkErr));
  if (pid == 0) {
    int err = prepareForkedChild(opts, steps, parent);
    if (err == 0) {
      ::execve(opts.path.c_str(), program.argv.data(), program.env);
      err = errno;
    }
    (void)!::write(report->write.get(), &err, sizeof err);
    ::_exit(127);
  }
  report->write.reset();
  int err = 0;
  ssize_t n;
  while ((n = ::read(report->read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof err)) return pid;  // the exec closed the pipe
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return fail(Error::system("cannot start", opts.path, err));
}

// What the first child of a detached start tells the parent: the program's
// process id, or the errno of a step that failed. One write each, smaller than
// PIPE_BUF, so the two never mix.
struct DetachedReport {
  enum class Kind : int { Started, Failed } kind;
  int value;
};

// In the first child of a detached start, where only async-signal-safe calls
// may be made: a session of its own, the steps, then a second fork whose child
// runs the program. Never returns.
[[noreturn]] void startDetachedFromChild(const SpawnOptions& opts, const std::vector<ChildStep>& steps,
                                         Program& program, int report) {
  auto tell = [report](DetachedReport::Kind kind, int value) {
    DetachedReport r{kind, value};
    (void)!::write(report, &r, sizeof r);
  };
  int err = ::setsid() < 0 ? errno : prepareForkedChild(opts, steps, ::getppid());
  if (err != 0) {
    tell(DetachedReport::Kind::Failed, err);
    ::_exit(127);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    tell(DetachedReport::Kind::Failed, errno);
    ::_exit(127);
  }
  if (pid == 0) {
    ::execve(opts.path.c_str(), program.argv.data(), program.env);
    tell(DetachedReport::Kind::Failed, errno);
    ::_exit(127);
  }
  tell(DetachedReport::Kind::Started, pid);
  ::_exit(0);
}

// Starts the child with posix_spawn.
Result<pid_t> spawnProgram(const SpawnOptions& opts, const std::vector<ChildStep>& steps, Program& program) {
  SpawnSetup sa(opts.path);
  if (auto r = sa.init(); !r) return fail(r.error());
  if (auto r = setAttributes(sa, opts.group); !r) return fail(r.error());
  if (auto r = addFileActions(sa, steps, opts.dir); !r) return fail(r.error());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, opts.path.c_str(), &sa.actions, &sa.attr, program.argv.data(), program.env);
  if (rc != 0) return fail(Error::system("cannot start", opts.path, rc));
  return pid;
}

}  // namespace

Result<Child> Child::spawn(const SpawnOptions& opts) {
  Wiring wiring;
  if (auto r = wire(opts, wiring); !r) return fail(r.error());
  Program program(opts);
  // posix_spawn can neither set limits nor ask for the parent-death signal.
  bool plain = opts.limits.empty() && opts.lifetime == Lifetime::Own;
  auto pid = plain ? spawnProgram(opts, wiring.steps, program) : forkAndExec(opts, wiring.steps, program);
  if (!pid) return fail(pid.error());
  auto impl = std::make_unique<Impl>();
  impl->in = std::move(wiring.parentEnds[0]);
  impl->out = std::move(wiring.parentEnds[1]);
  impl->err = std::move(wiring.parentEnds[2]);
  impl->pid = *pid;
  return Child(std::move(impl));
}

Result<pid_t> spawnDetached(const SpawnOptions& optsIn) {
  SpawnOptions opts = optsIn;
  opts.group = Group::Ours;  // the session of its own is a group of its own
  opts.lifetime = Lifetime::Own;
  opts.limits.clear();
  Wiring wiring;
  if (auto r = wire(opts, wiring); !r) return fail(r.error());
  Program program(opts);
  auto report = startReport(opts);
  if (!report) return fail(report.error());

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t first = ::fork();
  int forkErr = errno;
  if (first == 0) startDetachedFromChild(opts, wiring.steps, program, report->write.get());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (first < 0) return fail(Error::system("cannot start", opts.path, forkErr));
  report->write.reset();
  int st = 0;
  while (::waitpid(first, &st, 0) < 0 && errno == EINTR) {
  }
  // Both children's writes are in the pipe once the program runs: the first
  // child's before it ended, the second's exec closed its end.
  std::optional<pid_t> started;
  int failure = 0;
  DetachedReport r{};
  for (;;) {
    ssize_t n = ::read(report->read.get(), &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.kind == DetachedReport::Kind::Started) started = r.value;
    if (r.kind == DetachedReport::Kind::Failed) failure = r.value;
  }
  if (failure != 0) return fail(Error::system("cannot start", opts.path, failure));
  if (!started) return fail(formatError("cannot start {}: its starting process ended without starting it", opts.path));
  return *started;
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
