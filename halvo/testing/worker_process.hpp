#pragma once
// Test support: a private temporary home for a child, a line collector for a
// child's output streams, and a worker process driven over real pipes. Header
// only, for test binaries.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/lines.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/testing/eventually.hpp"
#include "halvo/worker/worker.hpp"

namespace halvo::testing {

// TempDir is a fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  // Where the folder is made: under $TMPDIR, or in memory where the system has
  // a tmpfs at /dev/shm, for in-process tests whose durable writes would
  // otherwise wait for the disk.
  enum class Where { TmpDir, Memory };

  explicit TempDir(Where where = Where::TmpDir) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::error_code ec;
    if (where == Where::Memory && std::filesystem::is_directory("/dev/shm", ec)) base = "/dev/shm";
    std::string tmpl = base + "/halvo-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The environment of a test child: PATH, and HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME and TMPDIR inside `home`, so children of different tests
// never share lock files or settings; the sanitizer settings of this process,
// so children report like their parent; then `extra` ("NAME=value" each),
// whose entries replace any earlier one of the same name (a child's getenv
// would see only the first).
inline std::vector<std::string> childEnv(const std::string& home, const std::vector<std::string>& extra = {}) {
  for (const char* sub : {"/cache", "/config", "/tmp"}) std::filesystem::create_directories(home + sub);
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "HOME=" + home,
      "XDG_CACHE_HOME=" + home + "/cache",
      "XDG_CONFIG_HOME=" + home + "/config",
      "TMPDIR=" + home + "/tmp",
  };
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (const auto& e : extra) {
    std::erase_if(env, [&](const std::string& x) { return nameOf(x) == nameOf(e); });
    env.push_back(e);
  }
  return env;
}

// LineCollector reads lines from a stream on a thread of its own and keeps them,
// so a test can wait for a line with a deadline. The stream must reach its end
// (its writers close) before the collector is destroyed.
class LineCollector {
 public:
  // Called on the reading thread with each line, then with nullopt at the end;
  // outside the collector's lock, so it may take locks of its own.
  using OnLine = std::function<void(const std::optional<std::string>&)>;

  explicit LineCollector(UniqueFd fd, OnLine onLine = nullptr)
      : reader_(std::move(fd)), onLine_(std::move(onLine)) {
    thread_ = std::thread([this] {
      LineReader lines(reader_, kLogBufferBytes, kMaxLineBytes);
      for (;;) {
        auto line = lines.next();
        if (onLine_) onLine_(line && *line ? std::optional<std::string>(**line) : std::nullopt);
        std::lock_guard lk(mu_);
        if (!line || !*line) {
          ended_ = true;
          cv_.notify_all();
          return;
        }
        all_.emplace_back(**line);
        pending_.emplace_back(**line);
        cv_.notify_all();
      }
    });
  }
  ~LineCollector() { thread_.join(); }
  LineCollector(const LineCollector&) = delete;
  LineCollector& operator=(const LineCollector&) = delete;

  // The next line not taken yet, or nullopt when the stream ended or time ran out.
  std::optional<std::string> next(Duration timeout = kPatience) {
    return take([](const std::string&) { return true; }, timeout);
  }
  // The first line not taken yet that satisfies pred; other lines stay pending.
  std::optional<std::string> take(const std::function<bool(const std::string&)>& pred,
                                  Duration timeout = kPatience) {
    std::unique_lock lk(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lk, timeout, [&] {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (pred(*it)) {
          found = std::move(*it);
          pending_.erase(it);
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  // The next line that satisfies pred; the lines before it are taken (dropped) too.
  std::optional<std::string> nextMatching(const std::function<bool(const std::string&)>& pred,
                                          Duration timeout = kPatience) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = deadline - Clock::now();
      if (left <= Duration::zero()) return std::nullopt;
      auto line = next(left);
      if (!line) return std::nullopt;
      if (pred(*line)) return line;
    }
  }
  // Waits until some line (taken or not) contains text.
  bool waitForText(std::string_view text, Duration timeout = kPatience) {
    std::unique_lock lk(mu_);
    bool seen = false;
    cv_.wait_for(lk, timeout, [&] {
      for (const auto& l : all_) seen = seen || l.find(text) != std::string::npos;
      return seen || ended_;
    });
    return seen;
  }
  // Waits for the end of the stream.
  bool waitForEnd(Duration timeout = kPatience) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }
  // Every line so far, taken or not.
  std::vector<std::string> all() {
    std::lock_guard lk(mu_);
    return all_;
  }
  // The lines not taken yet.
  std::vector<std::string> pending() {
    std::lock_guard lk(mu_);
    return {pending_.begin(), pending_.end()};
  }
  // How many lines so far contain text.
  std::size_t count(std::string_view text) {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& l : all_)
      if (l.find(text) != std::string::npos) n++;
    return n;
  }

 private:
  FdReader reader_;
  OnLine onLine_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> all_;
  std::deque<std::string> pending_;
  bool ended_ = false;
  std::thread thread_;
};

inline bool isEvent(const std::string& line) { return line.rfind("{\"t\":\"event\"", 0) == 0; }

// WorkerProcess runs a worker program with its three standard streams on pipes.
class WorkerProcess {
 public:
  // Starts path with args and env, under `limits`. The child is killed and
  // reaped with the object. onOut, when given, sees each line of standard
  // output as it arrives.
  WorkerProcess(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
                LineCollector::OnLine onOut = nullptr, std::vector<ResourceLimit> limits = {})
      : child_(start(path, std::move(args), std::move(env), std::move(limits))),
        in_(std::move(child_.stdinPipe())),
        out(std::move(child_.stdoutPipe()), std::move(onOut)),
        err(std::move(child_.stderrPipe())) {}
  ~WorkerProcess() {
    in_.reset();
    child_.kill(SIGKILL);
    (void)child_.wait();
  }

  // Writes one line (a line feed is added).
  bool send(std::string_view line) {
    if (!in_) return false;
    std::string s(line);
    s.push_back('\n');
    return static_cast<bool>(writeAll(in_.get(), s));
  }
  bool sendRaw(std::string_view bytes) { return in_ && static_cast<bool>(writeAll(in_.get(), bytes)); }
  void closeInput() { in_.reset(); }

  // The next line on standard output that is not an event; events stay pending.
  std::optional<std::string> nextReply(Duration timeout = kPatience) {
    return out.take([](const std::string& l) { return !isEvent(l); }, timeout);
  }
  // The next event line; other lines stay pending.
  std::optional<std::string> nextEvent(Duration timeout = kPatience) { return out.take(isEvent, timeout); }

  // Waits for the end of the process; the exit code, or -1 for a signal or a time-out.
  int waitExit(Duration timeout = kPatience) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info_, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info_.si_pid == child_.pid()) {
        (void)child_.wait();
        auto st = child_.status();
        return st && st->signal == 0 ? st->code : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  bool running() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  pid_t pid() const { return child_.pid(); }
  Child& child() { return child_; }

 private:
  static Child start(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
                     std::vector<ResourceLimit> limits) {
    SpawnOptions o;
    o.path = path;
    o.args = std::move(args);
    o.env = std::move(env);
    o.limits = std::move(limits);
    o.in = o.out = o.err = Stdio::Pipe;
    auto c = Child::spawn(o);
    if (!c) std::abort();
    return std::move(*c);
  }
  Child child_;
  UniqueFd in_;
  siginfo_t info_{};

 public:
  LineCollector out;  // standard output
  LineCollector err;  // standard error (the log)
};

// PipedWorker is a worker in this process on a private pair of real pipes: the
// test writes requests to `requests` and reads what the worker writes from
// `replies`. serve() is the test's to call (on a thread of its own).
struct PipedWorker {
  UniqueFd requests;
  std::unique_ptr<LineCollector> replies;
  std::shared_ptr<Worker> worker;

  explicit PipedWorker(WorkerOptions opts = {}) {
    auto in = makePipe();
    auto out = makePipe();
    if (!in || !out) std::abort();
    requests = std::move(in->write);
    opts.in = std::make_shared<FdReader>(std::move(in->read));
    opts.out = std::make_shared<FdWriter>(std::move(out->write));
    replies = std::make_unique<LineCollector>(std::move(out->read));
    worker = newWorker(std::move(opts));
  }
  ~PipedWorker() {
    // The reply pipe ends when the worker, its only writer, is gone; the
    // collector then sees the end and can be joined.
    requests.reset();
    worker.reset();
  }
  bool send(std::string_view line) {
    std::string s(line);
    s += '\n';
    return requests && static_cast<bool>(writeAll(requests.get(), s));
  }
};

}  // namespace halvo::testing
