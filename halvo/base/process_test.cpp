#include "halvo/base/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "halvo/testing/worker_process.hpp"

namespace {

using halvo::Child;
using halvo::Collect;
using halvo::SpawnOptions;
using halvo::Stdio;

SpawnOptions sh(std::string script) { return {.path = "/bin/sh", .args = {"-c", std::move(script)}}; }

// True once pid is no longer a child of ours, reaped or never ours.
bool reaped(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Process, ExitTextsFollowTheRunnersForm) {
  struct Case {
    std::string script;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"exit 0", true, ""},
      {"exit 3", false, "exit status 3"},
      {"exit 255", false, "exit status 255"},
      {"kill -KILL $$", false, "signal: killed"},
      {"kill -TERM $$", false, "signal: terminated"},
      {"kill -INT $$", false, "signal: interrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = Child::spawn(sh(c.script));
    ASSERT_TRUE(child.has_value()) << child.error().text();
    auto r = child->wait();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), c.text);
    }
    // Waiting again gives the same answer.
    auto again = child->wait();
    EXPECT_EQ(again.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(again.error().text(), c.text);
    }
    ASSERT_TRUE(child->status().has_value());
    EXPECT_EQ(child->status()->text(), c.ok ? "exit status 0" : c.text);
  }
}

TEST(Process, StartFailureNamesTheProgram) {
  auto missing = Child::spawn({.path = "/nonexistent/tool"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "cannot start /nonexistent/tool: no such file or directory");
  EXPECT_EQ(missing.error().errnoValue(), ENOENT);

  std::string plain = (std::filesystem::temp_directory_path() / "halvo-process-XXXXXX").string();
  int fd = ::mkstemp(plain.data());
  ASSERT_GE(fd, 0);
  ::close(fd);  // made 0600: nobody may execute it
  auto notExecutable = Child::spawn({.path = plain});
  ::unlink(plain.c_str());
  ASSERT_FALSE(notExecutable.has_value());
  EXPECT_EQ(notExecutable.error().text(), "cannot start " + plain + ": permission denied");

  auto run = halvo::run({.path = "/nonexistent/tool"}, Collect::Combined);
  ASSERT_FALSE(run.status.has_value());
  EXPECT_EQ(run.status.error().text(), "cannot start /nonexistent/tool: no such file or directory");
  EXPECT_EQ(run.out, "");
}

TEST(Process, RunCollectsTheStreamsAsAsked) {
  auto script = sh("echo one; echo two >&2; echo three; exit 4");
  auto separate = halvo::run(script, Collect::Separate);
  EXPECT_EQ(separate.out, "one\nthree\n");
  EXPECT_EQ(separate.err, "two\n");
  ASSERT_FALSE(separate.status.has_value());
  EXPECT_EQ(separate.status.error().text(), "exit status 4");

  auto combined = halvo::run(script, Collect::Combined);
  EXPECT_EQ(combined.out, "one\ntwo\nthree\n");  // in the order written
  EXPECT_EQ(combined.err, "");

  auto outputOnly = halvo::run(script, Collect::OutputOnly);
  EXPECT_EQ(outputOnly.out, "one\nthree\n");
  EXPECT_EQ(outputOnly.err, "");
}

TEST(Process, RunDrainsBothStreamsWithoutDeadlock) {
  // Far more than a pipe holds on each stream, interleaved, so a runner that
  // read one stream to its end before the other would hang.
  auto r = halvo::run(sh("i=0; while [ $i -lt 2000 ]; do "
                         "echo 0123456789012345678901234567890123456789012345678901234567890123456789; "
                         "echo 0123456789012345678901234567890123456789012345678901234567890123456789 >&2; "
                         "i=$((i+1)); done"),
                      Collect::Separate);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().text();
  EXPECT_EQ(r.out.size(), 2000u * 71);
  EXPECT_EQ(r.err.size(), 2000u * 71);
}

TEST(Process, AProcessIsAliveUntilItHasBeenReaped) {
  EXPECT_TRUE(halvo::processAlive(::getpid()));
  EXPECT_TRUE(halvo::processAlive(1));  // someone else's (EPERM for a user): still alive
  auto child = halvo::Child::spawn({.path = "/bin/true"});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  child->waitUntilEnded();
  EXPECT_TRUE(halvo::processAlive(pid)) << "ended, not yet reaped";
  (void)child->wait();
  EXPECT_FALSE(halvo::processAlive(pid));
}

TEST(Process, StandardInputIsEmptyForRun) {
  // cat ends at once because standard input is /dev/null, not our terminal.
  auto r = halvo::run({.path = "/bin/cat"}, Collect::Combined);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.out, "");
}

TEST(Process, EnvironmentArgumentsAndFolderAreTheGivenOnes) {
  auto empty = halvo::run({.path = "/usr/bin/env", .env = std::vector<std::string>{}}, Collect::Combined);
  ASSERT_TRUE(empty.status.has_value());
  EXPECT_EQ(empty.out, "");

  auto given = halvo::run({.path = "/usr/bin/env", .env = std::vector<std::string>{"A=1", "B=two words"}},
                          Collect::Combined);
  EXPECT_EQ(given.out, "A=1\nB=two words\n");

  ::setenv("HALVO_PROCESS_TEST_INHERITED", "yes", 1);
  auto inherited = halvo::run(sh("echo \"$HALVO_PROCESS_TEST_INHERITED\""), Collect::Combined);
  EXPECT_EQ(inherited.out, "yes\n");

  auto args = halvo::run(sh("printf '[%s]' \"$0\" \"$@\""), Collect::Combined);
  EXPECT_EQ(args.out, "[/bin/sh]");
  SpawnOptions spaced = sh("printf '[%s]' \"$0\" \"$@\"");
  spaced.args.insert(spaced.args.end(), {"name", "a b", "", "'quoted'"});
  EXPECT_EQ(halvo::run(spaced, Collect::Combined).out, "[name][a b][]['quoted']");

  auto dir = std::filesystem::temp_directory_path();
  auto pwd = halvo::run({.path = "/bin/pwd", .dir = dir.string()}, Collect::Combined);
  ASSERT_TRUE(pwd.status.has_value());
  EXPECT_EQ(pwd.out, std::filesystem::canonical(dir).string() + "\n");
}

TEST(Process, PipesCarryStandardInputAndOutput) {
  auto child = Child::spawn({.path = "/bin/cat", .in = Stdio::Pipe, .out = Stdio::Pipe});
  ASSERT_TRUE(child.has_value());
  halvo::UniqueFd in = std::move(child->stdinPipe());
  ASSERT_TRUE(halvo::writeAll(in.get(), "hello\n").has_value());
  in.reset();  // cat sees the end of its input
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::read(child->stdoutPipe().get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(got, "hello\n");
  EXPECT_TRUE(child->wait().has_value());
}

TEST(Process, KillEndsAChildAndIsHarmlessAfterTheReap) {
  auto child = Child::spawn({.path = "/bin/sleep", .args = {"600"}});
  ASSERT_TRUE(child.has_value());
  pid_t pid = child->pid();
  EXPECT_FALSE(child->status().has_value());
  child->kill(SIGTERM);
  auto r = child->wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "signal: terminated");
  EXPECT_TRUE(reaped(pid));

  // After the reap the id may belong to someone else: no signal may go out.
  child->kill(SIGKILL);
  EXPECT_EQ(child->status()->signal, SIGTERM);
  EXPECT_EQ(child->wait().error().text(), "signal: terminated");
}

TEST(Process, KillFromAnotherThreadWakesTheWaiter) {
  auto child = Child::spawn({.path = "/bin/sleep", .args = {"600"}});
  ASSERT_TRUE(child.has_value());
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child->kill(SIGKILL);
  });
  auto r = child->wait();
  killer.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "signal: killed");
}

TEST(Process, DestructorKillsAndReaps) {
  pid_t running, finished;
  {
    auto a = Child::spawn({.path = "/bin/sleep", .args = {"600"}});
    auto b = Child::spawn(sh("exit 0"));
    ASSERT_TRUE(a.has_value() && b.has_value());
    running = a->pid();
    finished = b->pid();
  }
  // Neither is left as a zombie: both have been waited for.
  EXPECT_TRUE(reaped(running));
  EXPECT_TRUE(reaped(finished));

  // Replacing a child by assignment reaps the one it held.
  auto c = Child::spawn({.path = "/bin/sleep", .args = {"600"}});
  ASSERT_TRUE(c.has_value());
  pid_t replaced = c->pid();
  *c = std::move(*Child::spawn(sh("exit 0")));
  EXPECT_TRUE(reaped(replaced));
  EXPECT_TRUE(c->wait().has_value());
}

TEST(Process, SetUpFailuresNameTheCall) {
  auto bad = Child::spawn({.path = "/bin/true", .passFds = {-1}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "cannot start /bin/true: fcntl: bad file descriptor");
  EXPECT_EQ(bad.error().errnoValue(), EBADF);
}

TEST(Process, PassedDescriptorsArriveInOrder) {
  // Handed on crosswise to where they land, so a careless dup2 would clobber one.
  auto a = halvo::makePipe();
  auto b = halvo::makePipe();
  ASSERT_TRUE(a && b);
  int first = b->write.get(), second = a->write.get();
  SpawnOptions o = sh("echo first >&3; echo second >&4");
  o.passFds = {first, second};
  auto r = halvo::run(o, Collect::Combined);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().text();
  a->write.reset();
  b->write.reset();
  auto readAll = [](int fd) {
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  };
  EXPECT_EQ(readAll(b->read.get()), "first\n");
  EXPECT_EQ(readAll(a->read.get()), "second\n");
}

TEST(Process, OwnGroupIsSignalledAndWaitedForAsOne) {
  // The leader starts a grandchild in its group and reports its id.
  auto child = Child::spawn({.path = "/bin/sh",
                             .args = {"-c", "sleep 600 & echo $!; wait"},
                             .out = Stdio::Pipe,
                             .group = halvo::Group::OwnNew});
  ASSERT_TRUE(child.has_value());
  pid_t leader = child->pid();
  EXPECT_EQ(::getpgid(leader), leader);
  EXPECT_NE(::getpgid(leader), ::getpgrp());
  std::string line;
  char c;
  while (::read(child->stdoutPipe().get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::atoi(line.c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(::getpgid(grandchild), leader);

  EXPECT_FALSE(halvo::waitGroupEmpty(leader, std::chrono::milliseconds(1)));
  child->killGroup(SIGTERM);
  EXPECT_EQ(child->wait().error().text(), "signal: terminated");
  // The grandchild, ended too, is reaped by whoever inherited it; the group then empties.
  EXPECT_TRUE(halvo::waitGroupEmpty(leader, halvo::testing::kPatience));
  EXPECT_NE(::kill(grandchild, 0), 0);

  // A leader that ended by itself leaves its group to be ended: while it is
  // unreaped, its group can still be signalled.
  auto quiet = Child::spawn({.path = "/bin/sh",
                             .args = {"-c", "sleep 600 & echo $!"},
                             .out = Stdio::Pipe,
                             .group = halvo::Group::OwnNew});
  ASSERT_TRUE(quiet.has_value());
  line.clear();
  while (::read(quiet->stdoutPipe().get(), &c, 1) == 1 && c != '\n') line += c;
  quiet->waitUntilEnded();
  EXPECT_FALSE(quiet->status().has_value());
  quiet->killGroup(SIGTERM);
  EXPECT_TRUE(quiet->wait().has_value());
  EXPECT_TRUE(halvo::waitGroupEmpty(quiet->pid(), halvo::testing::kPatience));
  quiet->killGroup(SIGKILL);  // reaped: nothing is sent

  // Without the option the child stays in ours.
  auto same = Child::spawn({.path = "/bin/sleep", .args = {"600"}});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(::getpgid(same->pid()), ::getpgrp());
}

TEST(Process, TimeLimitEndsAndReapsTheRun) {
  struct Case {
    const char* name;
    std::string script;
    int signal;
  };
  const Case cases[] = {
      {"killed", "sleep 600 & echo \"started $!\"; exec sleep 600", SIGKILL},
      // A child that passes SIGTERM on to its command and waits for it, as sudo
      // does: the run returns only once the command has ended.
      {"passed on", "trap 'kill $pid; wait $pid; exit 1' TERM; sleep 600 & pid=$!; echo \"started $pid\"; wait",
       SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = halvo::run(sh(c.script), Collect::Combined, halvo::TimeLimit{std::chrono::milliseconds(300), c.signal});
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().text(), "/bin/sh did not answer within 300ms");
    ASSERT_TRUE(r.out.starts_with("started ")) << r.out;
    pid_t command = std::atoi(r.out.c_str() + 8);
    if (c.signal == SIGTERM) {
      EXPECT_NE(::kill(command, 0), 0);
    } else {
      ::kill(command, SIGKILL);  // orphaned by the kill, as SIGKILL leaves what a child started
    }
  }
  // A run that ends in time is not touched.
  auto quick = halvo::run(sh("echo hi"), Collect::Combined, halvo::TimeLimit{halvo::testing::kPatience, SIGKILL});
  ASSERT_TRUE(quick.status.has_value());
  EXPECT_EQ(quick.out, "hi\n");
}

// A child that closes its output and goes on running is still bound by the
// limit: it is killed and reaped at the deadline, not waited for.
TEST(Process, TimeLimitHoldsAfterTheOutputEnds) {
  auto r = halvo::run(sh("echo \"started $$\"; exec >&- 2>&-; exec sleep 30"), Collect::Combined,
                      halvo::TimeLimit{std::chrono::milliseconds(300), SIGKILL});
  ASSERT_FALSE(r.status.has_value()) << "waited for the child's end";
  EXPECT_EQ(r.status.error().text(), "/bin/sh did not answer within 300ms");
  ASSERT_TRUE(r.out.starts_with("started ")) << r.out;
  EXPECT_TRUE(reaped(std::atoi(r.out.c_str() + 8)));
}

TEST(Process, OutputCapEndsAChildThatWritesTooMuch) {
  struct Case {
    const char* name;
    std::string script;
    Collect collect;
  };
  const Case cases[] = {
      {"standard output", "echo \"started $$\"; exec yes", Collect::Combined},
      {"both streams", "echo \"started $$\"; yes >&2 & exec yes", Collect::Separate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = halvo::run(sh(c.script), c.collect, std::nullopt, halvo::OutputCap{4096});
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().text(), "/bin/sh wrote more than 4096 bytes");
    EXPECT_EQ(r.out.size() + r.err.size(), 4096u);
    ASSERT_TRUE(r.out.starts_with("started ")) << r.out.substr(0, 40);
    EXPECT_TRUE(reaped(std::atoi(r.out.c_str() + 8)));
  }
  // Exactly the cap is not too much.
  auto whole = halvo::run(sh("printf 1234"), Collect::Combined, std::nullopt, halvo::OutputCap{4});
  ASSERT_TRUE(whole.status.has_value()) << whole.status.error().text();
  EXPECT_EQ(whole.out, "1234");
}

TEST(Process, Argv0IsWhatTheChildSees) {
  // sh -c sets $0 from the first argument after the script, so read the
  // process's own command line instead.
  SpawnOptions o = {.path = "/bin/sh", .args = {"-c", "cat /proc/$$/cmdline | tr '\\0' ' '"}, .argv0 = "custom-name"};
  auto r = halvo::run(o, Collect::Combined);
  EXPECT_TRUE(r.out.starts_with("custom-name -c ")) << r.out;
}

// A child that ends with its parent is started exactly as any other: its
// program, name, arguments, environment, folder, streams, handed descriptors
// and group, and a start that fails reads the same.
TEST(Process, EndsWithParentStartsAsAnyOther) {
  auto extra = halvo::makePipe();
  ASSERT_TRUE(extra.has_value());
  auto dir = std::filesystem::temp_directory_path().string();
  auto started = [&](halvo::Lifetime lifetime) {
    SpawnOptions o = {.path = "/bin/sh",
                      .args = {"-c",
                               "printf '%s|' \"$0\" \"$1\" \"$HALVO_LIFETIME_TEST\" \"$(pwd)\"; "
                               "cat; echo to3 >&3; [ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo leads; "
                               "echo err >&2",
                               "name", "an argument"},
                      .env = std::vector<std::string>{"HALVO_LIFETIME_TEST=set", "PATH=/usr/bin:/bin"},
                      .dir = dir,
                      .in = Stdio::Pipe,
                      .out = Stdio::Pipe,
                      .err = Stdio::SameAsOut,
                      .group = halvo::Group::OwnNew,
                      .lifetime = lifetime,
                      .passFds = {extra->write.get()}};
    auto child = Child::spawn(o);
    EXPECT_TRUE(child.has_value()) << child.error().text();
    if (!child) return std::string();
    {
      halvo::UniqueFd in = std::move(child->stdinPipe());
      EXPECT_TRUE(halvo::writeAll(in.get(), "input|").has_value());
    }
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(child->stdoutPipe().get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_TRUE(child->wait().has_value());
    return got;
  };
  std::string own = started(halvo::Lifetime::Own);
  EXPECT_EQ(own, fmt::format("name|an argument|set|{}|input|leads\nerr\n", std::filesystem::canonical(dir).string()));
  EXPECT_EQ(started(halvo::Lifetime::EndsWithParent), own);
  extra->write.reset();
  std::string to3;
  char buf[64];
  ssize_t n;
  while ((n = ::read(extra->read.get(), buf, sizeof buf)) > 0) to3.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(to3, "to3\nto3\n");

  for (auto lifetime : {halvo::Lifetime::Own, halvo::Lifetime::EndsWithParent}) {
    auto missing = Child::spawn({.path = "/nonexistent/program", .lifetime = lifetime});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "cannot start /nonexistent/program: no such file or directory");
    EXPECT_EQ(missing.error().errnoValue(), ENOENT);
    auto nowhere = Child::spawn({.path = "/bin/true", .dir = "/nonexistent/folder", .lifetime = lifetime});
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().errnoValue(), ENOENT);
  }
}

// The kernel ends such a child when the thread that started it ends, as it
// does when the whole process ends, however it ends.
TEST(Process, EndsWithParentEndsWithTheStartingThread) {
  std::optional<Child> child;
  std::thread([&] {
    auto started = Child::spawn({.path = "/bin/sleep", .args = {"600"}, .lifetime = halvo::Lifetime::EndsWithParent});
    ASSERT_TRUE(started.has_value());
    child = std::move(*started);
  }).join();
  ASSERT_TRUE(child.has_value());
  auto r = child->wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "signal: killed");
}

TEST(Process, CancelledRunEndsAndReapsItsChild) {
  // A run under way: the cancel ends the child the way the time limit would.
  const auto started = std::filesystem::temp_directory_path() / fmt::format("halvo-run-started-{}", ::getpid());
  for (auto limit : {std::optional<halvo::TimeLimit>(), std::optional(halvo::TimeLimit{std::chrono::hours(1), SIGTERM})}) {
    std::filesystem::remove(started);
    halvo::CancelSource source;
    std::thread canceller([&] {
      // Once the child runs, so the cancel meets a run under way.
      EXPECT_TRUE(halvo::testing::eventually([&] { return std::filesystem::exists(started); }));
      source.cancel();
    });
    auto r = halvo::run({.path = "/bin/sh", .args = {"-c", "touch " + started.string() + " && exec sleep 600"}},
                        Collect::Combined, limit, std::nullopt, source.token());
    canceller.join();
    std::filesystem::remove(started);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().text(), "/bin/sh was cancelled: context canceled");
    EXPECT_TRUE(r.status.error().is(halvo::ErrTokenCancelled()));
  }

  // Cancelled before it starts: nothing runs.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("halvo-cancelled-{}", ::getpid());
  halvo::CancelSource before;
  before.cancel();
  auto r = halvo::run(sh("touch " + dir.string()), Collect::Combined, std::nullopt, std::nullopt, before.token());
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().text(), "/bin/sh was cancelled: context canceled");
  EXPECT_FALSE(std::filesystem::exists(dir));

  // A run that ended well before the cancel keeps its success.
  halvo::CancelSource after;
  auto done = halvo::run(sh("echo done"), Collect::Combined, std::nullopt, std::nullopt, after.token());
  after.cancel();
  EXPECT_TRUE(done.status.has_value());
  EXPECT_EQ(done.out, "done\n");
}

// A child with limits starts another way (fork and exec): it must get the
// same streams, folder, environment, name and group, and its limits from the start.
TEST(Process, AChildWithResourceLimitsRunsUnderThemAndOtherwiseAsAnyChild) {
  constexpr rlim_t kLimit = 512u << 20;
  SpawnOptions o = {.path = "/bin/sh",
                    .args = {"-c", "ulimit -Sv; ulimit -Hv; pwd; echo \"$ONLY\" >&2; cat; echo >&3 passed; "
                                   "tr '\\0' ' ' </proc/$$/cmdline; echo; [ \"$(cut -d' ' -f5 /proc/$$/stat)\" -eq $$ ] && echo leader"},
                    .argv0 = "limited",
                    .env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"},
                    .dir = "/",
                    .group = halvo::Group::OwnNew,
                    .limits = {{RLIMIT_AS, kLimit}}};
  auto passed = halvo::makePipe();
  ASSERT_TRUE(passed);
  o.passFds = {passed->write.get()};
  auto r = halvo::run(o, Collect::Combined);
  passed->write.reset();
  ASSERT_TRUE(r.status.has_value()) << r.status.error().text() << r.out;
  EXPECT_EQ(r.out, fmt::format("{0}\n{0}\n/\nthis\nlimited -c {1} \nleader\n", kLimit / 1024, o.args[1]));
  char buf[16] = {};
  EXPECT_EQ(::read(passed->read.get(), buf, sizeof buf - 1), 7);
  EXPECT_STREQ(buf, "passed\n");
}

TEST(Process, AChildWithResourceLimitsThatCannotStartNamesTheProgram) {
  auto missing = Child::spawn({.path = "/nonexistent/tool", .limits = {{RLIMIT_AS, 1u << 30}}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "cannot start /nonexistent/tool: no such file or directory");
  EXPECT_EQ(missing.error().errnoValue(), ENOENT);
  // Also when the descriptors handed on take every low number, where the
  // report of the failure would otherwise be replaced.
  auto crowded = Child::spawn(
      {.path = "/nonexistent/tool", .passFds = std::vector<int>(8, 0), .limits = {{RLIMIT_AS, 1u << 30}}});
  ASSERT_FALSE(crowded.has_value());
  EXPECT_EQ(crowded.error().text(), "cannot start /nonexistent/tool: no such file or directory");
  // A limit the system refuses fails the start the same way.
  auto refused = Child::spawn({.path = "/bin/true", .limits = {{1000, 1}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "cannot start /bin/true: invalid argument");
}

}  // namespace

// The parent, group and session of a process, from /proc.
struct Kinship {
  char state = 0;
  pid_t ppid = 0, pgrp = 0, session = 0;
};
std::optional<Kinship> kinshipOf(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  Kinship k;
  rest >> k.state >> k.ppid >> k.pgrp >> k.session;
  if (!rest) return std::nullopt;
  return k;
}

// A detached program is nobody's child here: it runs in a session of its own
// and we cannot wait for it; it gets the arguments and environment it was
// given, and its start is told apart from its failure.
TEST(Process, ADetachedProgramLivesOnItsOwn) {
  const std::string out = (std::filesystem::temp_directory_path() / fmt::format("halvo-detached-{}", ::getpid())).string();
  SpawnOptions opts{.path = "/bin/sh",
                    .args = {"-c", "echo \"$1 $GREETING\" >\"$2.part\" && mv \"$2.part\" \"$2\" && exec sleep 60", "sh",
                             "argument", out},
                    .env = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"}};
  auto pid = halvo::spawnDetached(opts);
  ASSERT_TRUE(pid) << pid.error().text();
  ASSERT_TRUE(halvo::testing::eventually([&] { return std::filesystem::exists(out); }));
  std::ifstream in(out);
  std::string said;
  std::getline(in, said);
  std::filesystem::remove(out);
  EXPECT_EQ(said, "argument hello");
  auto kin = kinshipOf(*pid);
  ASSERT_TRUE(kin);
  EXPECT_NE(kin->session, ::getsid(0)) << "it runs in a session of its own";
  EXPECT_NE(kin->pgrp, ::getpgrp());
  EXPECT_NE(kin->ppid, ::getpid()) << "it is not our child";
  EXPECT_TRUE(reaped(*pid));
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // Whoever adopted it reaps it; until then it is a zombie.
  EXPECT_TRUE(halvo::testing::eventually([&] {
    auto k = kinshipOf(*pid);
    return !k || k->state == 'Z';
  }));

  auto missing = halvo::spawnDetached({.path = "/nonexistent/tool"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "cannot start /nonexistent/tool: no such file or directory");
}
