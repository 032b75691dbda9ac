// The single-copy check between real processes: the probe program is started
// as often as a case needs, each copy with the same private home.

#include "halvo/client/single_copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/stream.hpp"
#include "halvo/testing/release_layout.hpp"
#include "halvo/testing/stranger.hpp"
#include "halvo/testing/worker_process.hpp"

namespace {

using halvo::testing::eventually;
using halvo::testing::kPatience;
using halvo::testing::ReleaseLayout;
using halvo::testing::TempDir;
using halvo::testing::WorkerProcess;

std::string handOverLine(pid_t pid) {
  return fmt::format("halvo: this application is already running (pid {}); showing that copy and quitting this one.",
                     pid);
}

// Whether the copies have a home (and cache folder) at all.
enum class Home { Private, None };

// Copies of the probe sharing one home (and so one socket folder).
class Copies {
 public:
  explicit Copies(std::vector<std::string> extraEnv = {}, Home home = Home::Private)
      : env_(halvo::testing::childEnv(home_.path(), extraEnv)) {
    if (home == Home::None) {
      std::erase_if(env_, [](const std::string& e) {
        return e.starts_with("HOME=") || e.starts_with("XDG_CACHE_HOME=") || e.starts_with("XDG_CONFIG_HOME=");
      });
    }
  }

  WorkerProcess& start(const std::string& program = HALVO_SINGLE_COPY_PROBE) {
    copies_.push_back(std::make_unique<WorkerProcess>(program, std::vector<std::string>{}, env_));
    return *copies_.back();
  }
  // The copy's pid once it says it runs; nullopt when it ended instead.
  static std::optional<pid_t> running(WorkerProcess& copy) {
    auto line = copy.out.take([](const std::string& l) { return l.starts_with("running "); });
    if (!line) return std::nullopt;
    return std::stoi(line->substr(8));
  }
  const std::string& dir() const { return home_.path(); }

 private:
  TempDir home_;
  std::vector<std::string> env_;
  std::vector<std::unique_ptr<WorkerProcess>> copies_;
};

// A second copy, started by the same path or through a link to it, hands
// over to the first: it says which copy runs, exits 0 and never runs itself.
TEST(SingleCopyTest, ASecondCopyAsksTheFirstToShowItselfAndQuits) {
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "through a symbolic link" : "by the same path");
    Copies copies;
    const std::string link = copies.dir() + "/probe-link";
    std::filesystem::create_symlink(HALVO_SINGLE_COPY_PROBE, link);
    WorkerProcess& first = copies.start();
    auto pid = Copies::running(first);
    ASSERT_TRUE(pid);

    WorkerProcess& second = copies.start(throughLink ? link : HALVO_SINGLE_COPY_PROBE);
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_EQ(second.out.next(), handOverLine(*pid));
    EXPECT_EQ(second.out.next(), std::nullopt) << "the second copy never runs";
    EXPECT_TRUE(first.out.waitForText("reopened 1"));
    EXPECT_TRUE(first.running());
  }
}

TEST(SingleCopyTest, CopiesOfTheProgramAtAnotherPathRunSideBySide) {
  Copies copies;
  const std::string other = copies.dir() + "/probe-copy";
  std::filesystem::copy_file(HALVO_SINGLE_COPY_PROBE, other);
  WorkerProcess& first = copies.start();
  ASSERT_TRUE(Copies::running(first));
  WorkerProcess& second = copies.start(other);
  EXPECT_TRUE(Copies::running(second));
  EXPECT_TRUE(first.running() && second.running());
}

// A copy that restarts into an update steps aside before it ends: the copy it
// starts runs while it is still there, and later copies hand over to that one.
TEST(SingleCopyTest, ACopyThatStepsAsideLetsTheNextOneRun) {
  Copies copies;
  WorkerProcess& first = copies.start();
  ASSERT_TRUE(Copies::running(first));
  first.send("step aside");
  ASSERT_TRUE(first.out.waitForText("stepped aside"));

  WorkerProcess& next = copies.start();
  auto pid = Copies::running(next);
  ASSERT_TRUE(pid) << "the next copy runs";
  EXPECT_TRUE(first.running());
  WorkerProcess& later = copies.start();
  EXPECT_EQ(later.waitExit(), 0);
  EXPECT_EQ(later.out.next(), handOverLine(*pid));
  EXPECT_TRUE(next.out.waitForText("reopened 1"));
  EXPECT_EQ(first.out.count("reopened 1"), 0u);
}

constexpr const char* kProbe = "halvo-single-copy-probe";

// After an update `current` leads to the new release while the copy started
// before runs on from the old one: a copy started from any release of the same
// installation hands over to it, and exactly one copy runs.
TEST(SingleCopyTest, EveryReleaseOfAnInstallationHandsOverToTheCopyThatRuns) {
  ReleaseLayout layout;
  const std::string before = layout.addRelease("release-1", HALVO_SINGLE_COPY_PROBE, kProbe);
  layout.makeCurrent("release-1");
  Copies copies;
  WorkerProcess& first = copies.start(layout.viaCurrent(kProbe));
  auto pid = Copies::running(first);
  ASSERT_TRUE(pid);

  const std::string after = layout.addRelease("release-2", HALVO_SINGLE_COPY_PROBE, kProbe);
  layout.makeCurrent("release-2");
  const std::string starts[] = {layout.viaCurrent(kProbe), after, before};
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    WorkerProcess& next = copies.start(start);
    EXPECT_EQ(next.waitExit(), 0);
    EXPECT_EQ(next.out.next(), handOverLine(*pid));
    EXPECT_EQ(next.out.next(), std::nullopt) << "it never runs";
  }
  EXPECT_TRUE(first.out.waitForText("reopened 3"));
  EXPECT_TRUE(first.running());
}

// The copy that runs may not answer its channel: a copy that finds it still
// holding its lock quits all the same, and once it has gone the next one runs.
TEST(SingleCopyTest, ACopyThatCannotReachTheRunningOneQuitsAnywayUntilThatOneHasGone) {
  TempDir runtime;
  Copies copies({"XDG_RUNTIME_DIR=" + runtime.path()});
  WorkerProcess& first = copies.start();
  auto pid = Copies::running(first);
  ASSERT_TRUE(pid);
  // Its socket gone, nobody answers a reopen request any more.
  int removed = 0;
  for (const auto& e : std::filesystem::directory_iterator(runtime.path()))
    if (e.path().extension() == ".sock") removed += std::filesystem::remove(e.path());
  ASSERT_EQ(removed, 1);

  WorkerProcess& second = copies.start();
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.out.next(), handOverLine(*pid));
  EXPECT_EQ(second.out.next(), std::nullopt) << "it never runs";
  EXPECT_TRUE(first.running());

  first.closeInput();
  EXPECT_EQ(first.waitExit(), 0);
  WorkerProcess& third = copies.start();
  auto next = Copies::running(third);
  ASSERT_TRUE(next);
  WorkerProcess& fourth = copies.start();
  EXPECT_EQ(fourth.waitExit(), 0);
  EXPECT_EQ(fourth.out.next(), handOverLine(*next)) << "the new copy listens where the old one's channel was";
  EXPECT_TRUE(third.out.waitForText("reopened 1"));
}

// A copy that has ended but is not reaped yet is still listed by the system,
// and its socket file is still there; neither makes a new copy yield.
TEST(SingleCopyTest, ACopyThatHasEndedDoesNotCountEvenBeforeItIsReaped) {
  Copies copies;
  WorkerProcess& ended = copies.start();
  ASSERT_TRUE(Copies::running(ended));
  ended.child().kill(SIGKILL);
  ended.child().waitUntilEnded();
  WorkerProcess& next = copies.start();
  EXPECT_TRUE(Copies::running(next));
}

// Copies started together: exactly one stays, and every other names it and
// asks it to show itself.
TEST(SingleCopyTest, OfCopiesStartedTogetherExactlyOneStays) {
  TempDir runtime;
  Copies copies({"XDG_RUNTIME_DIR=" + runtime.path()});
  constexpr int kCopies = 4;
  std::vector<WorkerProcess*> all;
  for (int i = 0; i < kCopies; ++i) all.push_back(&copies.start());

  std::vector<WorkerProcess*> stayed, yielded;
  for (WorkerProcess* copy : all) {
    auto first = copy->out.next();
    ASSERT_TRUE(first);
    (first->starts_with("running ") ? stayed : yielded).push_back(copy);
  }
  ASSERT_EQ(stayed.size(), 1u);
  const pid_t stays = stayed[0]->pid();
  for (WorkerProcess* copy : yielded) {
    EXPECT_EQ(copy->waitExit(), 0);
    EXPECT_EQ(copy->out.all().front(), handOverLine(stays));
  }
  EXPECT_TRUE(stayed[0]->out.waitForText(fmt::format("reopened {}", kCopies - 1)));
}

TEST(SingleCopyTest, TheRequestIsNamedAfterTheKeyAndItsSocketAfterTheRequest) {
  EXPECT_EQ(HalvoSingleCopy::reopenNotification(QStringLiteral("org.example.zuvo")), "halvo.reopen.org.example.zuvo");
  const QString own = HalvoSingleCopy::reopenNotification();
  EXPECT_TRUE(own.startsWith("halvo.reopen./")) << own.toStdString();
  EXPECT_FALSE(own.contains("(deleted)"));

  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const QString socket = HalvoSingleCopy::socketPath(own);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(std::filesystem::path(socket.toStdString()).parent_path(), runtime.path());
  const QString name = socket.section('/', -1);
  EXPECT_TRUE(name.startsWith("halvo-") && name.endsWith(".sock") && name.size() == 6 + 16 + 5) << name.toStdString();
  EXPECT_NE(HalvoSingleCopy::socketPath("halvo.reopen.a"), HalvoSingleCopy::socketPath("halvo.reopen.b"));
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string fallbackIn(const Copies& copies) { return copies.dir() + "/tmp/halvo-" + std::to_string(::getuid()); }

// Without a home or a runtime folder, the socket lies in a folder of the
// user's own in the temporary folder, made 0700 whatever the umask.
TEST(SingleCopyTest, WithoutAHomeTheCopiesMeetInAFolderOfTheUsersOwn) {
  Copies copies({}, Home::None);
  const mode_t old = ::umask(0);
  WorkerProcess& first = copies.start();
  ::umask(old);
  auto pid = Copies::running(first);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(std::filesystem::is_directory(fallbackIn(copies)));
  EXPECT_EQ(modeOf(fallbackIn(copies)), 0700u);

  WorkerProcess& second = copies.start();
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.out.next(), handOverLine(*pid));
}

using halvo::testing::kStranger;

// A socket folder that someone else could have prepared is refused with a
// sentence, and the copy runs on its own without touching it.
TEST(SingleCopyTest, AFolderOthersControlIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> arrange;
    std::string why;  // with {} for the folder
  };
  const Case cases[] = {
      {"another user's folder",
       [](const std::string& f) {
         std::filesystem::create_directory(f);
         ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
         ASSERT_EQ(::chown(f.c_str(), kStranger, kStranger), 0);
       },
       "{} belongs to another user"},
      {"a folder anyone can change",
       [](const std::string& f) {
         std::filesystem::create_directory(f);
         ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
       },
       "other users can change {}"},
      {"a link to a folder of ours",
       [](const std::string& f) {
         std::filesystem::create_directory(f + "-real");
         ASSERT_EQ(::chmod((f + "-real").c_str(), 0700), 0);
         std::filesystem::create_directory_symlink(f + "-real", f);
       },
       "{} is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copies copies({}, Home::None);
    const std::string folder = fallbackIn(copies);
    c.arrange(folder);
    const mode_t before = modeOf(folder);
    WorkerProcess& copy = copies.start();
    EXPECT_EQ(copy.out.next(), "halvo: " + fmt::format(fmt::runtime(c.why), folder) +
                                   ", so this copy does not look for another running copy.");
    EXPECT_TRUE(Copies::running(copy));
    EXPECT_EQ(modeOf(folder), before);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no lock file or socket was made in it";
  }
}

// The runtime folder is the system's: used as it is, its mode never changed.
TEST(SingleCopyTest, TheRuntimeFolderIsUsedAsItIs) {
  TempDir runtime;
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
  Copies copies({"XDG_RUNTIME_DIR=" + runtime.path()});
  WorkerProcess& first = copies.start();
  ASSERT_TRUE(Copies::running(first));
  EXPECT_EQ(modeOf(runtime.path()), 0755u);
}

// A copy that holds the claim and hangs never locks out the next: it waits
// 5 seconds, says so, and decides on its own.
TEST(SingleCopyTest, AClaimHeldTooLongIsGivenUp) {
  TempDir runtime;
  Copies copies({"XDG_RUNTIME_DIR=" + runtime.path()});
  const QString notification =
      "halvo.reopen." + QString::fromStdString(std::filesystem::canonical(HALVO_SINGLE_COPY_PROBE).string());
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string lock = HalvoSingleCopy::socketPath(notification).toStdString() + ".lock";
  ::unsetenv("XDG_RUNTIME_DIR");
  halvo::UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  WorkerProcess& copy = copies.start();
  EXPECT_EQ(copy.out.next(),
            "halvo: another process has held " + lock + " for 5s, so this copy stopped waiting for it.");
  EXPECT_TRUE(Copies::running(copy));
}

}  // namespace
