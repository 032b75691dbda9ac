#pragma once
// The one place that starts child processes: posix_spawn with close-on-exec
// pipes. Every Child is reaped, by wait() or, at the latest, by its destructor.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

struct SpawnOptions {
  std::string path;               // the program, run by this exact path
  std::vector<std::string> args;  // arguments after the program name
  std::string argv0;              // the program name the child sees; empty means path
  std::optional<std::vector<std::string>> env;  // nullopt: this process's environment
  std::string dir;                // working folder; empty means ours
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
};

// Child is a started process. wait() and kill() may be called from different
// threads: a signal is never sent to a process that has already been reaped.
class Child {
 public:
  // Starts the process. A failure to start reads "fork/exec PATH: reason".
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

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What a finished run collected.
struct RunOutput {
  std::string out;       // standard output, or both streams for Collect::Combined
  std::string err;       // standard error (empty for Collect::Combined)
  Result<void> status;   // start failure, or the exit as Child::wait reports it
};

enum class Collect { Separate, Combined, OutputOnly };

// Runs a program to its end with standard input from /dev/null and collects
// its output. OutputOnly discards standard error.
RunOutput run(const SpawnOptions& opts, Collect collect);

// Ends the process at once with `code`, after flushing standard output and
// error. Worker programs end this way so that tasks still running cannot touch
// objects being destroyed.
[[noreturn]] void exitProcess(int code);

}  // namespace halvo
