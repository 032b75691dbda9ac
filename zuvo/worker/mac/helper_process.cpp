#include "zuvo/worker/mac/helper_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "halvo/base/files.hpp"
#include "zuvo/worker/mac/probes.hpp"

extern char** environ;

namespace zuvo {

namespace {

// How long a start waits for the helper of an earlier worker, or what it left
// running, to end.
constexpr auto kRecordPatience = std::chrono::seconds(10);

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// This process's environment with the parent pipe's descriptor number and
// the system root set, whatever this process's own environment says of them.
std::vector<std::string> helperEnvironment(int pipeFd, const SystemTools& system) {
  const std::string pipe = std::string(kParentPipeVar) + "=";
  const std::string root = std::string(tools::kSystemRootVar) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string_view entry(*e);
    if (!entry.starts_with(pipe) && !entry.starts_with(root)) env.emplace_back(entry);
  }
  env.push_back(pipe + std::to_string(pipeFd));
  env.push_back(root + system.root());
  return env;
}

}  // namespace

halvo::Result<std::shared_ptr<HelperProcess>> HelperProcess::start(const SystemTools& system,
                                                                   const std::string& program,
                                                                   const std::string& flagFile, pid_t parent) {
  auto record = HelperRecord::claim(folderOf(flagFile), kRecordPatience);
  if (!record) return halvo::fail(record.error());
  if (auto r = record->write(); !r) return halvo::fail(r.error());
  auto pipe = halvo::makePipe();
  if (!pipe) {
    record->clear();
    return halvo::fail(pipe.error());
  }
  // Handed on as descriptors 3 (the pipe) and 4 (the locked record).
  halvo::SpawnOptions opts;
  opts.path = program;
  opts.args = {"-helper", flagFile, "-parent", std::to_string(parent)};
  opts.env = helperEnvironment(3, system);
  opts.in = halvo::Stdio::Null;
  opts.out = halvo::Stdio::Null;
  opts.err = halvo::Stdio::Pipe;
  opts.group = halvo::Group::OwnNew;
  opts.passFds = {pipe->read.get(), record->fd()};
  auto child = halvo::Child::spawn(opts);
  if (!child) {
    record->clear();  // nothing was started
    return halvo::fail(child.error());
  }
  return std::shared_ptr<HelperProcess>(
      new HelperProcess(system, std::move(*child), std::move(*record), std::move(pipe->write)));
}

HelperProcess::End HelperProcess::finish() {
  End end;
  // A pipe that cannot be read leaves the helper's end to speak for itself.
  if (halvo::UniqueFd err = std::move(child_.stderrPipe()))
    end.stderrText = halvo::readFile(std::move(err), "the helper's standard error").value_or("");
  // Whatever the helper left running is ended while the helper is still
  // unreaped, so the group's id cannot belong to anyone else yet. SIGTERM,
  // never SIGKILL: sudo passes it on to its command, which runs as root, and
  // stays in the group until that command has ended.
  child_.waitUntilEnded();
  child_.killGroup(SIGTERM);
  if (auto r = child_.wait(); !r) end.error = r.error();
  // A command still running after that is left to itself: it has had its
  // SIGTERM, and the record below tells the next worker what to mend.
  (void)halvo::waitGroupEmpty(child_.pid(), kHelperGroupPatience);
  if (!end.error || !sleepDisabled(system_)) record_.clear();
  return end;
}

}  // namespace zuvo
