#include "zuvo/stand-ins/sim_root.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/base/system_calls.hpp"
#include "zuvo/stand-ins/shell_words.hpp"

namespace fs = std::filesystem;

namespace zuvo::sim {

namespace {

using halvo::readFile;

// The state and the records are read by tools running at the same time: they
// see the old text or the new, never half of one.
halvo::Result<void> writeWhole(const std::string& path, std::string_view text, mode_t mode) {
  return halvo::writeFile(path, text, mode, halvo::FileWrite::Replace);
}

// The state lock, held for one read-change-write.
class StateLock {
 public:
  explicit StateLock(const std::string& path) {
    auto fd = halvo::openFile(path, O_RDWR | O_CREAT, 0600);
    if (fd && halvo::lockFd(fd->get(), halvo::LockWait::UntilFree, path)) fd_ = std::move(*fd);
  }
  // Closing the file releases the lock.
  bool held() const { return static_cast<bool>(fd_); }

 private:
  halvo::UniqueFd fd_;
};

// The start time of a process in clock ticks since boot, or "" when it is gone
// or already a zombie.
std::string startTime(pid_t pid) {
  auto stat = readFile(fmt::format("/proc/{}/stat", pid));
  if (!stat) return "";
  std::size_t paren = stat->rfind(')');
  if (paren == std::string::npos) return "";
  std::istringstream fields(stat->substr(paren + 1));
  std::string f;
  std::vector<std::string> all;
  while (fields >> f) all.push_back(f);
  // Field 3 (the state) comes first after the name; field 22 is the start time.
  if (all.size() < 20 || all[0] == "Z" || all[0] == "X") return "";
  return all[19];
}

bool haveProc() { return fs::exists("/proc/self/stat"); }

}  // namespace

const ToolInfo* findTool(std::string_view name) {
  for (const auto& t : kTools)
    if (t.name == name) return &t;
  return nullptr;
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (haveProc()) return !startTime(pid).empty();
  return halvo::processAlive(pid);
}

halvo::Result<SimRoot> SimRoot::init(std::string_view dirIn, Lid lid, std::string_view program) {
  std::error_code ec;
  fs::create_directories(std::string(dirIn), ec);
  if (ec) return halvo::fail(halvo::formatError("mkdir {}: {}", dirIn, ec.message()));
  std::string dir = fs::canonical(std::string(dirIn), ec).string();
  if (ec) return halvo::fail(halvo::formatError("{}: {}", dirIn, ec.message()));

  SimRoot root(dir);
  for (const char* sub : {"/usr/bin", "/usr/sbin", "/private/etc/sudoers.d", "/private/tmp", "/.zuvo-sim"}) {
    fs::create_directories(dir + sub, ec);
    if (ec) return halvo::fail(halvo::formatError("mkdir {}{}: {}", dir, sub, ec.message()));
  }
  for (const char* kind : {"assertions", "prompts"}) fs::remove_all(root.simDir() + "/" + kind, ec);
  for (const auto& tool : kTools)
    if (auto r = root.writeStandIn(tool, program); !r) return halvo::fail(r.error());
  SimState st;
  st.lid = lid;
  StateLock lock(root.simDir() + "/lock");
  if (auto r = writeWhole(root.simDir() + "/state", st.format(), 0644); !r) return halvo::fail(r.error());
  root.clearLog();
  return root;
}

halvo::Result<SimRoot> SimRoot::open(std::string_view dirIn) {
  std::error_code ec;
  std::string dir = fs::canonical(std::string(dirIn), ec).string();
  if (ec || !fs::exists(dir + "/.zuvo-sim/state")) {
    return halvo::fail(halvo::formatError("{} is not a simulated Mac (make one with zuvo-sim init)", dirIn));
  }
  return SimRoot(dir);
}

std::string SimRoot::hostPath(std::string_view macPath) const {
  if (macPath.starts_with('/')) return dir_ + std::string(macPath);
  return std::string(macPath);
}

std::string SimRoot::macText(std::string_view hostText) const {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = hostText.find(dir_ + "/", pos);
    if (hit == std::string_view::npos) break;
    out.append(hostText.substr(pos, hit - pos));
    pos = hit + dir_.size();
  }
  out.append(hostText.substr(pos));
  return out;
}

halvo::Result<SimState> SimRoot::read() const {
  StateLock lock(simDir() + "/lock");
  auto text = readFile(simDir() + "/state");
  if (!text) return halvo::fail(halvo::formatError("{}: the state file cannot be read", dir_));
  return SimState::parse(*text);
}

halvo::Result<SimState> SimRoot::update(const std::function<void(SimState&)>& change) const {
  StateLock lock(simDir() + "/lock");
  if (!lock.held()) return halvo::fail(halvo::formatError("{}: the state lock cannot be opened", dir_));
  auto text = readFile(simDir() + "/state");
  if (!text) return halvo::fail(halvo::formatError("{}: the state file cannot be read", dir_));
  SimState st = SimState::parse(*text);
  change(st);
  if (auto r = writeWhole(simDir() + "/state", st.format(), 0644); !r) return halvo::fail(r.error());
  return st;
}

void SimRoot::log(std::string_view line) const {
  // One write with O_APPEND per line, so lines of tools running at once never mix.
  // The log is for whoever reads it afterwards; no tool's work depends on it.
  auto fd = halvo::openFile(simDir() + "/log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!fd) return;
  std::string l(line);
  l += '\n';
  (void)halvo::writeAll(fd->get(), l);
}

std::string SimRoot::logText() const { return readFile(simDir() + "/log").value_or(""); }

// A log that cannot be emptied shows its older lines too, as a missing one shows none.
void SimRoot::clearLog() const { (void)halvo::writeFile(simDir() + "/log", "", 0644, halvo::FileWrite::InPlace); }

halvo::Result<void> SimRoot::addRecord(std::string_view kind, pid_t pid, std::string_view data) const {
  std::string folder = simDir() + "/" + std::string(kind);
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string text = fmt::format("start={}\n{}", startTime(pid), data);
  return writeWhole(fmt::format("{}/{}", folder, pid), text, 0644);
}

void SimRoot::removeRecord(std::string_view kind, pid_t pid) const {
  // A record left behind is dropped by liveRecords once its process has ended.
  (void)halvo::removeFile(fmt::format("{}/{}/{}", simDir(), kind, pid));
}

std::vector<ProcessRecord> SimRoot::liveRecords(std::string_view kind) const {
  std::vector<ProcessRecord> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(simDir() + "/" + std::string(kind), ec)) {
    std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [p, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (perr != std::errc() || p != name.data() + name.size()) continue;  // a new record being written
    auto text = readFile(entry.path().string());
    if (!text) continue;
    std::string firstLine = text->substr(0, text->find('\n'));
    bool alive = haveProc() ? (firstLine == "start=" + startTime(pid) && processAlive(pid)) : processAlive(pid);
    if (!alive) {
      fs::remove(entry.path(), ec);
      continue;
    }
    std::size_t nl = text->find('\n');
    out.push_back({pid, nl == std::string::npos ? "" : text->substr(nl + 1)});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

halvo::Result<void> SimRoot::writeStandIn(const ToolInfo& tool, std::string_view program) const {
  std::string script = fmt::format(
      "#!/bin/sh\n"
      "# The stand-in for {} on the simulated Mac in this folder (made by zuvo-sim init).\n"
      "exec {} tool {} {} \"$@\"\n",
      tool.macPath, shellQuote(program), shellQuote(dir_), tool.name);
  return writeWhole(hostPath(tool.macPath), script, 0755);
}

// Only a tool that is already missing cannot be removed, which is what was asked.
void SimRoot::removeStandIn(const ToolInfo& tool) const { (void)halvo::removeFile(hostPath(tool.macPath)); }

}  // namespace zuvo::sim
