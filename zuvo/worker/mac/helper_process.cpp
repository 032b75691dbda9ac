#include "zuvo/worker/mac/helper_process.hpp"

#include <unistd.h>

#include <cerrno>

namespace zuvo {

halvo::Result<std::shared_ptr<HelperProcess>> HelperProcess::start(const std::string& program,
                                                                   const std::string& flagFile, pid_t parent) {
  halvo::SpawnOptions opts;
  opts.path = program;
  opts.args = {"-helper", flagFile, "-parent", std::to_string(parent)};
  opts.in = halvo::Stdio::Null;
  opts.out = halvo::Stdio::Null;
  opts.err = halvo::Stdio::Pipe;
  auto child = halvo::Child::spawn(opts);
  if (!child) return halvo::fail(child.error());
  return std::shared_ptr<HelperProcess>(new HelperProcess(std::move(*child)));
}

HelperProcess::End HelperProcess::finish() {
  End end;
  halvo::UniqueFd err = std::move(child_.stderrPipe());
  if (err) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(err.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      end.stderrText.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (auto r = child_.wait(); !r) end.error = r.error();
  return end;
}

}  // namespace zuvo
