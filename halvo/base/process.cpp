#include "halvo/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
      (void)wait();
    }
    impl_ = std::move(o.impl_);
  }
  return *this;
}

Child::~Child() {
  if (!impl_) return;
  kill(SIGKILL);
  (void)wait();
}

pid_t Child::pid() const { return impl_->pid; }
UniqueFd& Child::stdinPipe() { return impl_->in; }
UniqueFd& Child::stdoutPipe() { return impl_->out; }
UniqueFd& Child::stderrPipe() { return impl_->err; }

namespace {

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<Child> Child::spawn(const SpawnOptions& opts) {
  auto impl = std::make_unique<Impl>();
  SpawnAttrs sa;

  // The child starts with default signal handling and nothing blocked, whatever
  // this process ignores or blocks on its threads.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The child's ends, kept open until the spawn is done.
  UniqueFd childEnds[3];
  auto wire = [&](Stdio mode, int target, UniqueFd& parentEnd) -> Result<void> {
    switch (mode) {
      case Stdio::Inherit:
        return {};
      case Stdio::SameAsOut:
        posix_spawn_file_actions_adddup2(&sa.actions, 1, target);
        return {};
      case Stdio::Null:
        posix_spawn_file_actions_addopen(&sa.actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        return {};
      case Stdio::Pipe: {
        auto p = makePipe();
        if (!p) return fail(p.error());
        if (target == 0) {
          childEnds[0] = std::move(p->read);
          parentEnd = std::move(p->write);
        } else {
          childEnds[target] = std::move(p->write);
          parentEnd = std::move(p->read);
        }
        // dup2 onto the target clears close-on-exec for the child's copy only.
        posix_spawn_file_actions_adddup2(&sa.actions, childEnds[target].get(), target);
        return {};
      }
    }
    return {};
  };
  if (auto r = wire(opts.in, 0, impl->in); !r) return fail(r.error());
  if (auto r = wire(opts.out, 1, impl->out); !r) return fail(r.error());
  if (auto r = wire(opts.err, 2, impl->err); !r) return fail(r.error());
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, opts.dir.c_str());

  std::vector<std::string> argvStore;
  argvStore.push_back(opts.argv0.empty() ? opts.path : opts.argv0);
  argvStore.insert(argvStore.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envArg = environ;
  if (opts.env) {
    envStore = *opts.env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, opts.path.c_str(), &sa.actions, &sa.attr, argv.data(), envArg);
  if (rc != 0) return fail(Error::system("fork/exec", opts.path, rc));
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
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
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

RunOutput run(const SpawnOptions& optsIn, Collect collect) {
  RunOutput res{{}, {}, {}};
  SpawnOptions opts = optsIn;
  opts.in = Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = collect == Collect::Separate ? Stdio::Pipe : Stdio::Null;

  if (collect == Collect::Combined) opts.err = Stdio::SameAsOut;
  auto child = Child::spawn(opts);
  if (!child) {
    res.status = fail(child.error());
    return res;
  }

  UniqueFd out = std::move(child->stdoutPipe());
  UniqueFd err = std::move(child->stderrPipe());
  char buf[8192];
  while (out || err) {
    pollfd fds[2];
    int n = 0;
    if (out) fds[n++] = {out.get(), POLLIN, 0};
    if (err) fds[n++] = {err.get(), POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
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
      (isOut ? res.out : res.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  res.status = child->wait();
  return res;
}

void exitProcess(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace halvo
