/*
 * Spawns the helper with all three standard streams piped, then turns its output into a lock state
 * that other threads can read. wait() drives everything: it reads both streams, passes each whole
 * output line through heard() to moveTo(), and builds the result from the exit and the error text.
 * The mutex guards only the lock state.
 */
#include "zuvo/worker/linux/logind_helper_process.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "halvo/base/system_calls.hpp"
#include "halvo/base/text.hpp"
#include "zuvo/worker/linux/logind_helper.hpp"
#include "zuvo/worker/problems.hpp"

namespace zuvo {

namespace {

// Reads what is there; false at the end of the stream.
bool readSome(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  // An interrupted or not-ready read counts as still open; other errors end the stream as end of
  // file does.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buf, static_cast<std::size_t>(n));
  return n > 0;
}

}  // namespace

halvo::Result<std::shared_ptr<LogindHelper>> LogindHelper::start(const std::string& program,
                                                                 const std::string& flagFile, pid_t parent,
                                                                 Changed changed) {
  halvo::SpawnOptions opts;
  opts.path = program;
  opts.args = {"-helper", flagFile, "-parent", std::to_string(parent)};
  opts.in = halvo::Stdio::Pipe;
  opts.out = halvo::Stdio::Pipe;
  opts.err = halvo::Stdio::Pipe;
  auto child = halvo::Child::spawn(opts);
  if (!child) return halvo::fail(child.error());
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<LogindHelper>(new LogindHelper(std::move(*child), std::move(changed)));
}

HelperEnd LogindHelper::wait() {
  halvo::UniqueFd out = std::move(child_.stdoutPipe());
  halvo::UniqueFd err = std::move(child_.stderrPipe());
  std::string said, errText;
  while (out || err) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (!halvo::waitReadable(fds)) break;
    if (fds[0].revents && !readSome(out.get(), said)) out.reset();
    if (fds[1].revents && !readSome(err.get(), errText)) err.reset();
    // A read may stop mid-line: from "held\nlo", end is 4, "held" is handled, five characters go
    // and "lo" waits for the rest.
    for (auto end = said.find('\n'); end != std::string::npos; end = said.find('\n')) {
      heard(std::string_view(said).substr(0, end));
      said.erase(0, end + 1);
    }
  }
  // Both streams ended with the helper, and its lock with them.
  moveTo(LockState::None);
  auto exit = child_.wait();
  std::optional<halvo::Error> error;
  if (!exit) error = exit.error();
  return helperEnd(Machine::Linux, error, errText);
}

LockState LogindHelper::lockState() const {
  std::lock_guard lk(mu_);
  return lock_;
}

void LogindHelper::heard(std::string_view line) {
  if (line == kHeldLine) moveTo(LockState::Held);
  else if (line == kLostLine) moveTo(LockState::Lost);
}

void LogindHelper::moveTo(LockState state) {
  {
    std::lock_guard lk(mu_);
    // Repeating the current state notifies nobody.
    if (std::exchange(lock_, state) == state) return;
  }
  // Called with the mutex released, so the callback can call lockState() without deadlocking.
  changed_();
}

}  // namespace zuvo
