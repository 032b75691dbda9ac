/*
 * Runs the wrappers for descriptors, signals and paths against the real system, checking their
 * results and the text and errno of their failures. One table drives most failures: each row makes
 * a call that must fail and gives the expected text, with DIR in place of the temporary folder.
 * The other tests cover what a single failing call cannot show: two holders of one lock, a write
 * followed by a cut, copies of a descriptor, and a long link target.
 */
#include "halvo/base/system_calls.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "halvo/base/files.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

// The failure of a call that must fail, or a failure saying it did not.
template <class T>
Error failureOf(const Result<T>& r) {
  // A call that wrongly succeeds becomes an error whose text matches no row, so the table reports
  // a mismatch instead of reading an error that is not there.
  return r ? Error("the call succeeded") : r.error();
}

struct FailingCall {
  // Only labels the row in test output, so it can say more than the failure does: "fcntl F_SETFD"
  // and "fcntl F_SETFL" both expect a text starting with "fcntl".
  std::string call;
  // Takes the folder as an argument because the rows are built before the temporary folder exists.
  std::function<Error(const std::string& dir)> run;
  // The whole text, with DIR standing for the test's folder.
  std::string text;
  int err;
};

std::string withDir(std::string text, const std::string& dir) {
  // Replaces the first DIR only, so a row's text may hold just one. With the folder /tmp/a, "open
  // DIR/missing" becomes "open /tmp/a/missing"; a text without DIR comes back unchanged.
  if (auto at = text.find("DIR"); at != std::string::npos) text.replace(at, 3, dir);
  return text;
}

// Every wrapper's failure names its call and what it was called on, and keeps
// errno for errnoValue(), also through a wrapping failure.
TEST(SystemCalls, EachFailureNamesItsCallAndKeepsErrno) {
  // The path rows fail on a missing entry, except symlink, whose link name is already taken, and
  // readlink, which is given a regular file. The rename row expects the new path in its text
  // although the old one is missing, and the syncFolder row expects "open", the step that fails
  // first. Descriptor rows pass -1, which is never open, so they fail with EBADF whatever the
  // process has open.
  const FailingCall cases[] = {
      {"open", [](auto& d) { return failureOf(openFile(d + "/missing", O_RDONLY)); },
       "open DIR/missing: no such file or directory", ENOENT},
      {"stat", [](auto& d) { return failureOf(statFile(d + "/missing")); },
       "stat DIR/missing: no such file or directory", ENOENT},
      {"lstat", [](auto& d) { return failureOf(lstatFile(d + "/missing/x")); },
       "lstat DIR/missing/x: no such file or directory", ENOENT},
      {"access", [](auto& d) { return failureOf(checkAccess(d + "/missing", F_OK)); },
       "access DIR/missing: no such file or directory", ENOENT},
      {"unlink", [](auto& d) { return failureOf(removeFile(d + "/missing")); },
       "unlink DIR/missing: no such file or directory", ENOENT},
      {"rename", [](auto& d) { return failureOf(renameFile(d + "/missing", d + "/to")); },
       "rename DIR/to: no such file or directory", ENOENT},
      {"chmod", [](auto& d) { return failureOf(changeMode(d + "/missing", 0600)); },
       "chmod DIR/missing: no such file or directory", ENOENT},
      {"symlink", [](auto& d) { return failureOf(makeSymlink("anywhere", d + "/file")); },
       "symlink DIR/file: file exists", EEXIST},
      {"mkdtemp", [](auto& d) { return failureOf(makeTempFolder(d + "/missing/x-XXXXXX")); },
       "mkdtemp DIR/missing/x-XXXXXX: no such file or directory", ENOENT},
      {"readlink", [](auto& d) { return failureOf(readLink(d + "/file")); },
       "readlink DIR/file: invalid argument", EINVAL},
      {"syncFolder", [](auto& d) { return failureOf(syncFolder(d + "/missing")); },
       "open DIR/missing: no such file or directory", ENOENT},
      {"fstat", [](auto&) { return failureOf(statFd(-1, "the record")); },
       "fstat the record: bad file descriptor", EBADF},
      {"fsync", [](auto&) { return failureOf(syncFd(-1, "the record")); },
       "fsync the record: bad file descriptor", EBADF},
      {"ftruncate", [](auto&) { return failureOf(truncateFd(-1, 0, "the record")); },
       "ftruncate the record: bad file descriptor", EBADF},
      {"pwrite", [](auto&) { return failureOf(writeAt(-1, "data", 0, "the record")); },
       "pwrite the record: bad file descriptor", EBADF},
      {"flock", [](auto&) { return failureOf(lockFd(-1, LockWait::No, "the record")); },
       "flock the record: bad file descriptor", EBADF},
      {"fcntl F_DUPFD_CLOEXEC", [](auto&) { return failureOf(duplicateFd(-1, 3, "the lock")); },
       "fcntl the lock: bad file descriptor", EBADF},
      {"dup2", [](auto&) { return failureOf(duplicateOnto(-1, 100, "descriptor 100")); },
       "dup2 descriptor 100: bad file descriptor", EBADF},
      {"fcntl F_SETFD", [](auto&) { return failureOf(setCloseOnExec(-1, "the pipe")); },
       "fcntl the pipe: bad file descriptor", EBADF},
      {"fcntl F_SETFL", [](auto&) { return failureOf(setNonBlocking(-1, "the pipe")); },
       "fcntl the pipe: bad file descriptor", EBADF},
      {"sigaction", [](auto&) {
         struct sigaction sa{};
         sa.sa_handler = SIG_IGN;
         // The system refuses to change what SIGKILL does, so this fails with EINVAL and the test
         // process keeps its dispositions.
         return failureOf(setSignalAction(SIGKILL, sa));
       },
       "sigaction Killed: invalid argument", EINVAL},
  };
  testing::TempDir dir;
  // The symlink and readlink rows need this file to exist; without it symlink would succeed and
  // readlink would fail with ENOENT.
  ASSERT_TRUE(writeFile(dir.path() + "/file", "text", 0644));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Error e = c.run(dir.path());
    EXPECT_EQ(e.text(), withDir(c.text, dir.path()));
    EXPECT_EQ(e.errnoValue(), c.err);
    EXPECT_EQ(wrapErrors("cannot go on: {}", e).errnoValue(), c.err);
  }
}

TEST(SystemCalls, SignalActionFailsForANumberThatIsNoSignal) {
  auto r = signalAction(-1);
  ASSERT_FALSE(r);
  // Only the start is compared, because the description of an invalid signal number differs
  // between systems.
  EXPECT_TRUE(r.error().text().starts_with("sigaction ")) << r.error().text();
  EXPECT_EQ(r.error().errnoValue(), EINVAL);
}

// flock locks belong to an open file, so a second open of the same file in
// this process stands for another holder.
TEST(SystemCalls, LockFdSaysWhenAnotherHolderHasTheLock) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/lock";
  auto first = openFile(path, O_RDWR | O_CREAT, 0600);
  // Opened without O_CREAT, so it relies on the first open having made the file.
  auto second = openFile(path, O_RDWR);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(lockFd(first->get(), LockWait::No, path), true);
  EXPECT_EQ(lockFd(second->get(), LockWait::No, path), false);
  // Closing the only descriptor of the first open file drops its lock. Without this the UntilFree
  // call below would wait forever.
  first->reset();
  EXPECT_EQ(lockFd(second->get(), LockWait::UntilFree, path), true);
}

TEST(SystemCalls, WriteAtWritesTheWholeTextAtItsOffset) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/record";
  ASSERT_TRUE(writeFile(path, "0123456789", 0644));
  auto fd = openFile(path, O_RDWR);
  ASSERT_TRUE(fd);
  // Writing "abc" at 4 turns "0123456789" into "0123abc789", and the cut to 8 bytes leaves
  // "0123abc7". The digits around it show that the write neither moved nor cut the rest.
  ASSERT_TRUE(writeAt(fd->get(), "abc", 4, path));
  ASSERT_TRUE(truncateFd(fd->get(), 8, path));
  EXPECT_EQ(readFile(path), "0123abc7");
  auto st = statFd(fd->get(), path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->st_size, 8);
}

TEST(SystemCalls, DuplicatesAreCloseOnExecAndAboveTheLowestNumber) {
  auto p = makePipe();
  ASSERT_TRUE(p);
  // A plain copy would take the lowest free number, usually far below 50, so the check on the
  // number shows that the minimum is passed on.
  auto copy = duplicateFd(p->write.get(), 50, "the pipe");
  ASSERT_TRUE(copy);
  EXPECT_GE(copy->get(), 50);
  EXPECT_NE(::fcntl(copy->get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(setNonBlocking(p->read.get(), "the pipe"));
  EXPECT_NE(::fcntl(p->read.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Files, ReadLinkReadsATargetLongerThanAFirstGuess) {
  testing::TempDir dir;
  // A link stores its target as plain text, so the target need not exist. All 1000 characters must
  // come back, not just what fits a first buffer.
  const std::string target(1000, 't');
  ASSERT_TRUE(makeSymlink(target, dir.path() + "/link"));
  EXPECT_EQ(readLink(dir.path() + "/link"), target);
  // mkdtemp replaces the XXXXXX with characters that make the name unique, so the result has to be
  // used rather than the pattern.
  auto folder = makeTempFolder(dir.path() + "/new-XXXXXX");
  ASSERT_TRUE(folder);
  auto st = lstatFile(*folder);
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISDIR(st->st_mode));
  // The mask drops the file type bits; mkdtemp creates the folder for its owner alone, which is
  // 0700.
  EXPECT_EQ(st->st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace halvo
