#pragma once
// The one place that starts child processes: posix_spawn with close-on-exec
// pipes (fork and exec for a child with resource limits or one that ends with
// its parent). Every Child is reaped, by wait() or, at the latest, by its
// destructor.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

// How a child's end came about, as a process runner reports it.
struct ExitStatus {
  int code = 0;    // exit code when it exited
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return signal == 0 && code == 0; }
  // "exit status 3", or "signal: killed" with the signal's lower-case name.
  std::string text() const;
};

// What a child's standard stream is connected to.
// SameAsOut is for standard error only: it shares standard output's destination.
enum class Stdio { Null, Pipe, Inherit, SameAsOut };

// The process group a child starts in. OwnNew makes it the leader of a new
// group whose id is its process id, so that it and everything it starts can be
// signalled and waited for as one, and signals sent to our group miss them.
enum class Group { Ours, OwnNew };

// How long a child may live. EndsWithParent gets it SIGKILL from the kernel
// when the thread that started it ends, and so when this process ends however
// it ends, SIGKILL included (Linux's parent-death signal): for a child that
// must never act for a process that is gone, such as a prompt whose answer
// would otherwise still be acted on. The starting thread must outlive the
// child, as one that waits for it does (run()). The signal is not kept across
// the exec of a set-user-ID program. Elsewhere than on Linux every child lives
// on its own.
enum class Lifetime { Own, EndsWithParent };

// A resource limit a child runs under from before its program starts: the
// soft and the hard limit of `resource` (an RLIMIT_ name, RLIMIT_AS say) set
// to `value`.
struct ResourceLimit {
  int resource;
  rlim_t value;
};

struct SpawnOptions {
  std::string path;               // the program, run by this exact path
  std::vector<std::string> args;  // arguments after the program name
  std::string argv0;              // the program name the child sees; empty means path
  std::optional<std::vector<std::string>> env;  // nullopt: this process's environment
  std::string dir;                // working folder; empty means ours
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  Group group = Group::Ours;
  Lifetime lifetime = Lifetime::Own;
  // Descriptors handed on to the child as 3, 4, ... in this order; the child's
  // copies stay open across its exec, ours are left as they are.
  std::vector<int> passFds;
  // Set in the child before its program runs. posix_spawn cannot set them, so
  // a child with limits is started with fork and exec, taking the same steps.
  std::vector<ResourceLimit> limits;
};

// Child is a started process. wait() and kill() may be called from different
// threads: a signal is never sent to a process that has already been reaped.
class Child {
 public:
  // Starts the process. A failure to start reads "cannot start PATH: reason".
  static Result<Child> spawn(const SpawnOptions& opts);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills (SIGKILL) and reaps a child that has not been waited for.
  ~Child();

  pid_t pid() const;
  // The parent's ends of the pipes asked for with Stdio::Pipe; take them with std::move.
  UniqueFd& stdinPipe();
  UniqueFd& stdoutPipe();
  UniqueFd& stderrPipe();

  // Waits for the end and reaps the child; later calls return the same result.
  // Success for exit code 0, else a failure whose text is ExitStatus::text().
  Result<void> wait();
  // The exit status once the child has been reaped.
  std::optional<ExitStatus> status() const;
  // Sends sig unless the child has been reaped already.
  void kill(int sig) const;
  // Sends sig to every process of the group the child leads (Group::OwnNew),
  // unless the child has been reaped already: until then its id cannot have
  // been reused, so neither can the group's.
  void killGroup(int sig) const;
  // Waits until the child has ended but leaves it unreaped for wait().
  void waitUntilEnded() const;
  // As waitUntilEnded, but only until `deadline`; whether the child has ended.
  bool waitUntilEndedBy(Clock::time_point deadline) const;

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts a program that lives on its own, as a desktop starts an app: it runs
// in a session of its own that it does not lead (so our terminal's hang-up and
// our group's signals miss it, and no terminal can become its own) and is not
// our child (a first child makes the session, starts it and ends at once, and
// is reaped here), so nothing of ours waits for it or ends it. Its
// streams, environment, arguments and folder are as `opts` says; its group and
// lifetime are its own whatever `opts` says, and it takes no limits. A failure
// to start it reads as Child::spawn's. Its process id.
Result<pid_t> spawnDetached(const SpawnOptions& opts);

// True when the process exists, also when it belongs to someone else (EPERM)
// and when it has ended but its parent has not reaped it yet.
bool processAlive(pid_t pid);

// Waits until the group pgid has no process left (kill(-pgid, 0) fails with
// ESRCH), for at most `limit`; true once it is empty. A group leader that is a
// child of ours counts until it has been reaped, and a process we may not
// signal (EPERM) counts as still there.
bool waitGroupEmpty(pid_t pgid, Duration limit);

// A time limit on a whole run, its output and its end alike: when `after` has
// passed, the child gets `signal`, is reaped, and the run fails with "PATH did
// not answer within 5s", also when it closed its output and still runs. A
// child that passes the signal on to its own command (as sudo does with
// SIGTERM) is waited for until it ends, so nothing is left behind it.
struct TimeLimit {
  Duration after;
  int signal = SIGKILL;
};

// The most output a run collects, of both streams together. A child that
// writes more is ended at once, as one out of time is (with its time limit's
// signal, else SIGKILL), and the run fails with "PATH wrote more than N
// bytes"; the first `bytes` are kept.
struct OutputCap {
  std::size_t bytes;
};

// What a finished run collected.
struct RunOutput {
  std::string out;       // standard output, or both streams for Collect::Combined
  std::string err;       // standard error (empty for Collect::Combined)
  Result<void> status;   // start failure, or the exit as Child::wait reports it
};

enum class Collect { Separate, Combined, OutputOnly };

// Runs a program to its end, or to the time limit or output cap if one is
// given, with standard input from /dev/null, and collects its output.
// OutputOnly discards standard error. When `cancel` fires first, the child is
// ended as one out of time is, reaped, and the run fails with "PATH was
// cancelled: " and the cancel's reason (wrapped); a run cancelled before it
// starts starts nothing. A child that ended well before the cancel took
// effect keeps its success.
RunOutput run(const SpawnOptions& opts, Collect collect, std::optional<TimeLimit> limit = std::nullopt,
              std::optional<OutputCap> cap = std::nullopt, const CancelToken& cancel = CancelToken());

// Ends the process at once with `code`, after flushing standard output and
// error. Worker programs end this way so that tasks still running cannot touch
// objects being destroyed.
[[noreturn]] void exitProcess(int code);

}  // namespace halvo
