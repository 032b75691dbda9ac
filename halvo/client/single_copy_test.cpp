// The single-copy check between real processes: the probe program is started
// as often as a case needs, each copy with the same private home.

#include "halvo/client/single_copy.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halvo/testing/worker_process.hpp"

namespace {

using halvo::testing::eventually;
using halvo::testing::kPatience;
using halvo::testing::TempDir;
using halvo::testing::WorkerProcess;

std::string handOverLine(pid_t pid) {
  return fmt::format("halvo: this application is already running (pid {}); showing that copy and quitting this one.",
                     pid);
}

// Copies of the probe sharing one home (and so one socket folder).
class Copies {
 public:
  explicit Copies(std::vector<std::string> extraEnv = {}) : env_(halvo::testing::childEnv(home_.path(), extraEnv)) {}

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

}  // namespace
