#include "zuvo/worker/linux/logind_helper_process.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "halvo/base/text.hpp"
#include "zuvo/worker/linux/logind_helper.hpp"
#include "zuvo/worker/problems.hpp"

namespace zuvo {

namespace {

// Reads what is there; false at the end of the stream.
bool readSome(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buf, static_cast<std::size_t>(n));
  return n > 0;
}

}  // namespace

halvo::Result<std::shared_ptr<LogindHelper>> LogindHelper::start(const std::string& program,
                                                                 const std::string& flagFile, pid_t parent,
                                                                 OnHeld onHeld) {
  halvo::SpawnOptions opts;
  opts.path = program;
  opts.args = {"-helper", flagFile, "-parent", std::to_string(parent)};
  opts.in = halvo::Stdio::Pipe;
  opts.out = halvo::Stdio::Pipe;
  opts.err = halvo::Stdio::Pipe;
  auto child = halvo::Child::spawn(opts);
  if (!child) return halvo::fail(child.error());
  return std::shared_ptr<LogindHelper>(new LogindHelper(std::move(*child), std::move(onHeld)));
}

HelperEnd LogindHelper::wait() {
  halvo::UniqueFd out = std::move(child_.stdoutPipe());
  halvo::UniqueFd err = std::move(child_.stderrPipe());
  std::string said, errText;
  bool held = false;
  while (out || err) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents && !readSome(out.get(), said)) out.reset();
    if (fds[1].revents && !readSome(err.get(), errText)) err.reset();
    if (!held && said.find(std::string(kHeldLine) + "\n") != std::string::npos) {
      held = true;
      onHeld_(true);
    }
  }
  // Both streams ended with the helper, and its lock with them.
  if (held) onHeld_(false);
  auto exit = child_.wait();
  std::optional<halvo::Error> error;
  if (!exit) error = exit.error();
  return helperEnd(Machine::Linux, error, errText);
}

}  // namespace zuvo
