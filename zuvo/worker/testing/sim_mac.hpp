#pragma once
// Test support for the keep-awake worker: a simulated Mac with a private home,
// and the worker program driven over its standard input and output as a
// supervisor drives it. Header only, for zuvo_worker_test.

#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/files.hpp"
#include "halvo/wire/envelope.hpp"
#include "halvo/wire/json.hpp"
#include "halvo/base/process.hpp"
#include "halvo/testing/scoped_env.hpp"
#include "halvo/testing/worker_process.hpp"
#include "zuvo/worker/mac/helper_record.hpp"
#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/status.hpp"

namespace zuvo::testing {

using namespace std::chrono_literals;

// Generous bound for anything a test waits for; reached only when something is wrong.
inline constexpr halvo::Duration kPatience = 30s;

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool fileExists(const std::string& path) { return halvo::checkAccess(path, F_OK).has_value(); }

// The file's inode: a file replaced (written anew and renamed) has another.
inline ino_t inodeOf(const std::string& path) {
  auto st = halvo::statFile(path);
  EXPECT_TRUE(st) << st.error().text();
  return st ? st->st_ino : 0;
}

// Polls cond until it holds or the time runs out. Each look may run zuvo-sim,
// so the looks are further apart than halvo's default.
inline bool eventually(const std::function<bool()>& cond, halvo::Duration timeout = kPatience) {
  return halvo::testing::eventually(cond, timeout, 20ms);
}

// The general test support of halvo serves here too: temporary folders, line
// collectors and programs on pipes.
using halvo::testing::LineCollector;
using halvo::testing::TempDir;
using halvo::testing::WorkerProcess;

// What `zuvo-sim state` prints.
struct SimAssertion {
  std::int64_t pid = 0;
  bool display = false;
  std::int64_t watch = 0;
  HALVO_JSON_FIELDS(SimAssertion, pid, display, watch)
};
struct SimState {
  std::string lid;
  bool sleepDisabled = false;
  std::string prompt;
  bool promptOpen = false;
  std::string sleepNow;
  std::int64_t prompts = 0;
  std::int64_t sleeps = 0;
  std::string power;
  std::int64_t battery = -1;
  std::int64_t speedLimit = -1;
  std::vector<SimAssertion> assertions;
  std::vector<std::string> rules;
  HALVO_JSON_FIELDS(SimState, lid, sleepDisabled, prompt, promptOpen, sleepNow, prompts, sleeps, power, battery,
                    speedLimit, assertions, rules)
};

using halvo::testing::ScopedEnv;

// SimMac is one simulated Mac (its root) and a fresh home with its own
// configuration, cache and temporary folders, all in one temporary folder.
// Code inside the test process acts on it through its system(); a worker
// program is pointed at it through its env(). Any number live side by side.
class SimMac {
 public:
  explicit SimMac(std::string_view lid = "open") {
    root_ = dir_.path() + "/root";
    home_ = dir_.path() + "/home";
    sim({"init", root_, "--lid", std::string(lid)});
  }

  const std::string& root() const { return root_; }
  // The system tools of this Mac, for code running inside the test process.
  SystemTools system() const { return SystemTools(root_); }
  const std::string& dir() const { return dir_.path(); }
  std::string profileDir() const { return home_ + "/config/zuvo"; }
  std::string settingsFile() const { return profileDir() + "/settings.json"; }
  std::string flagFile() const { return profileDir() + "/awake"; }
  std::string recordFile() const { return profileDir() + "/" + std::string(kHelperRecordName); }
  // The home's configuration folder, and the entry left there that enables
  // sleep again at login.
  std::string configDir() const { return home_ + "/config"; }
  std::string repairEntry() const { return configDir() + "/autostart/zuvo-repair.desktop"; }

  // The environment of a session started on the home at login: no system
  // root, not serving (what an autostart entry's program gets).
  std::vector<std::string> loginEnv() const { return halvo::testing::childEnv(home_); }

  // The child environment: the private home, the simulated Mac, serving on.
  // Entries of `extra` replace those of the same name.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> all = {std::string(tools::kSystemRootVar) + "=" + root_, "HALVO_SERVE=1"};
    all.insert(all.end(), extra.begin(), extra.end());
    return halvo::testing::childEnv(home_, all);
  }

  // Runs zuvo-sim; a failure fails the test.
  std::string sim(std::vector<std::string> args) const {
    auto out = halvo::run({.path = ZUVO_SIM, .args = args}, halvo::Collect::Separate);
    EXPECT_TRUE(out.status) << "zuvo-sim " << fmt::format("{}", fmt::join(args, " ")) << ": " << out.err;
    return out.out;
  }
  void lid(std::string_view how) const { sim({"lid", root_, std::string(how)}); }
  void prompt(std::string_view how) const { sim({"prompt", root_, std::string(how)}); }
  void sleepNow(std::string_view how) const { sim({"sleepnow", root_, std::string(how)}); }
  void fault(std::string_view tool, std::string_view what) const {
    sim({"fault", root_, std::string(tool), std::string(what)});
  }
  // Where the power comes from: "ac", "battery" or "ups".
  void power(std::string_view from) const { sim({"power", root_, std::string(from)}); }
  // The battery's charge ("42") or "none"; the CPU speed limit ("40") or "none".
  void battery(std::string_view percent) const { sim({"battery", root_, std::string(percent)}); }
  void speedLimit(std::string_view percent) const { sim({"speedlimit", root_, std::string(percent)}); }
  void disableSleep(bool disabled) const { sim({"disablesleep", root_, disabled ? "1" : "0"}); }
  // Puts the rule the worker would write for this user in place.
  void installRule(const std::string& text) const { sim({"sudoers", root_, fmt::format("zuvo-{}", ::getuid()), text}); }

  SimState state() const {
    SimState st;
    auto r = halvo::json::decode(sim({"state", root_}), st);
    EXPECT_TRUE(r) << r.error().text();
    return st;
  }

  // The live caffeinate assertions, once there are n of them. A caffeinate
  // records itself a moment after the worker started it.
  std::vector<SimAssertion> holding(std::size_t n) const {
    EXPECT_TRUE(eventually([&] { return state().assertions.size() == n; })) << n << " assertions";
    return state().assertions;
  }

  // The command log without the probes: the lid and the sleep setting, which
  // are looked at every second, the charge and the heat, every minute.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    std::istringstream in(sim({"log", root_}));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("/usr/sbin/ioreg ") || line == "/usr/bin/pmset -g" || line == "/usr/bin/pmset -g batt" ||
          line == "/usr/bin/pmset -g therm")
        continue;
      out.push_back(line);
    }
    return out;
  }
  std::size_t countCommand(std::string_view line) const {
    std::size_t n = 0;
    for (const auto& c : commands()) n += c == line;
    return n;
  }

  // Processes still running for this Mac: stand-ins (their command lines name the
  // root) and helpers (theirs name the flag file).
  std::vector<std::string> leftovers(pid_t except = 0) const {
    std::vector<std::string> found;
    auto names = halvo::namesIn("/proc");
    if (!names) return found;
    for (const std::string& name : *names) {
      pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
      if (pid <= 0 || pid == ::getpid() || pid == except) continue;
      std::string cmd = readText(fmt::format("/proc/{}/cmdline", pid));
      std::string stat = readText(fmt::format("/proc/{}/stat", pid));
      auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
      if (cmd.find(dir_.path()) == std::string::npos) continue;
      for (auto& c : cmd)
        if (c == '\0') c = ' ';
      found.push_back(fmt::format("{}: {}", pid, cmd));
    }
    return found;
  }
  // Expects nothing of this Mac to be left running, within the patience.
  void expectNothingLeft(pid_t except = 0) const {
    std::vector<std::string> left;
    bool clean = eventually([&] {
      left = leftovers(except);
      return left.empty();
    });
    EXPECT_TRUE(clean) << fmt::format("{}", fmt::join(left, "\n"));
  }

 private:
  TempDir dir_;
  std::string root_, home_;
};

// A reply as the test reads it.
struct Reply {
  halvo::Envelope env;
  Status status;  // decoded from the payload, when there is one
};

// Worker runs zuvo-worker on a SimMac and speaks envelopes with it. With
// Group::OwnNew it leads a process group of its own (started through setsid,
// which becomes the worker), as it does when a terminal runs it.
class Worker {
 public:
  explicit Worker(const SimMac& mac, std::vector<std::string> args = {}, const std::vector<std::string>& env = {},
                  halvo::Group group = halvo::Group::Ours)
      : proc_(group == halvo::Group::OwnNew ? "/usr/bin/setsid" : ZUVO_WORKER,
              group == halvo::Group::OwnNew ? withProgram(std::move(args)) : std::move(args), mac.env(env),
              [this](const std::optional<std::string>& line) { take(line); }) {}
  ~Worker() {
    if (!exited_) {
      proc_.child().kill(SIGKILL);
      (void)proc_.waitExit(kPatience);  // only reaps: a worker killed here has no end to check
    }
    proc_.out.waitForEnd(kPatience);
    std::lock_guard lk(mu_);
    EXPECT_TRUE(bad_.empty()) << "lines that are not envelopes: " << fmt::format("{}", fmt::join(bad_, "\n"));
    // Every request got exactly one reply.
    std::vector<std::uint64_t> ids;
    for (const auto& e : replies_) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a request answered twice";
    // Every state event carries the whole status, every key in its place.
    for (const auto& p : payloads_) {
      Status st;
      if (halvo::json::decode(p, st)) {
        EXPECT_EQ(p, halvo::json::encode(st));
      }
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  pid_t pid() const { return proc_.pid(); }

  // Sends a request and waits for its reply.
  Reply call(std::string_view name, std::string_view payload = "") {
    std::uint64_t id = ++lastId_;
    std::string line = requestLine(id, name, payload);
    EXPECT_TRUE(proc_.send(line));
    return replyTo(id, line);
  }
  // Sends the requests, each a name and a payload, in one write, and waits for
  // every reply; the replies in the order of the requests.
  std::vector<Reply> callTogether(const std::vector<std::pair<std::string, std::string>>& requests) {
    std::uint64_t first = lastId_ + 1;
    std::string lines;
    for (const auto& [name, payload] : requests) lines += requestLine(++lastId_, name, payload) + "\n";
    EXPECT_TRUE(proc_.sendRaw(lines));
    std::vector<Reply> replies;
    for (std::uint64_t id = first; id <= lastId_; id++) replies.push_back(replyTo(id, requests[id - first].first));
    return replies;
  }
  // The status of a request that must succeed.
  Status ok(std::string_view name, std::string_view payload = "") {
    Reply r = call(name, payload);
    EXPECT_EQ(r.env.error, "") << name << " " << payload;
    return r.status;
  }
  // The failure text of a request that must fail.
  std::string refused(std::string_view name, std::string_view payload = "") {
    Reply r = call(name, payload);
    EXPECT_NE(r.env.error, "") << name << " " << payload << " succeeded";
    EXPECT_EQ(r.env.payload, "");
    return r.env.error;
  }

  // Waits for a state event, from the first one not looked at yet on, that
  // satisfies pred; the events up to it count as looked at.
  std::optional<Status> waitFor(const std::function<bool(const Status&)>& pred, halvo::Duration timeout = kPatience) {
    std::unique_lock lk(mu_);
    std::optional<Status> found;
    cv_.wait_for(lk, timeout, [&] {
      for (; seen_ < events_.size(); seen_++) {
        if (pred(events_[seen_])) {
          found = events_[seen_++];
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  std::optional<Status> waitForPhase(std::string_view phase, halvo::Duration timeout = kPatience) {
    return waitFor([&](const Status& s) { return s.phase == phase; }, timeout);
  }
  // Every state event so far.
  std::vector<Status> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

  // Ends the input, as a supervisor does, and returns the exit code.
  int finish() {
    proc_.closeInput();
    return waitExit();
  }
  void kill(int sig) { proc_.child().kill(sig); }
  int waitExit() {
    exited_ = true;
    return proc_.waitExit(kPatience);
  }
  LineCollector& log() { return proc_.err; }

 private:
  static std::string requestLine(std::uint64_t id, std::string_view name, std::string_view payload) {
    std::string line = fmt::format(R"({{"id":{},"n":{})", id, halvo::json::quote(name));
    if (!payload.empty()) line += fmt::format(R"(,"p":{})", payload);
    return line + "}";
  }

  // Waits for the reply to request `id`; `what` names the request.
  Reply replyTo(std::uint64_t id, std::string_view what) {
    std::unique_lock lk(mu_);
    Reply r;
    bool got = cv_.wait_for(lk, kPatience, [&] {
      for (const auto& e : replies_)
        if (e.id == id) {
          r.env = e;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(got) << "no reply to " << what;
    if (!r.env.payload.empty()) {
      EXPECT_TRUE(halvo::json::decode(r.env.payload, r.status)) << r.env.payload;
      EXPECT_EQ(r.env.payload, halvo::json::encode(r.status)) << "every key, in order";
    }
    return r;
  }

  static std::vector<std::string> withProgram(std::vector<std::string> args) {
    args.insert(args.begin(), ZUVO_WORKER);
    return args;
  }

  void take(const std::optional<std::string>& line) {
    std::lock_guard lk(mu_);
    if (!line) {
      ended_ = true;
      cv_.notify_all();
      return;
    }
    auto env = halvo::decodeEnvelope(*line);
    if (!env) {
      bad_.push_back(*line);
    } else if (env->kind == halvo::kind::kEvent) {
      Status st;
      if (!halvo::json::decode(env->payload, st)) bad_.push_back(*line);
      else events_.push_back(std::move(st));
      payloads_.push_back(env->payload);
    } else {
      replies_.push_back(std::move(*env));
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<halvo::Envelope> replies_;
  std::vector<Status> events_;
  std::vector<std::string> payloads_;
  std::vector<std::string> bad_;
  std::size_t seen_ = 0;
  bool ended_ = false;
  bool exited_ = false;
  std::uint64_t lastId_ = 0;
  WorkerProcess proc_;  // last: its reader threads use the fields above
};

// The process ids of the helpers running for a flag file.
inline std::vector<pid_t> helpersOf(const SimMac& mac) {
  std::vector<pid_t> pids;
  for (const auto& l : mac.leftovers()) {
    if (l.find(" -helper " + mac.flagFile()) != std::string::npos) pids.push_back(std::atoi(l.c_str()));
  }
  return pids;
}

}  // namespace zuvo::testing
