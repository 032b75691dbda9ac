/*
 * Checks who gets the lock, what a refused taker is told, where the lock file lies and what
 * takeLock turns down at its path. Where a test needs a holder in another process, startHolder
 * runs a second copy of this program, which an environment variable turns into a holder before any
 * test starts. The LockTest fixture points HOME, XDG_CACHE_HOME and TMPDIR into a fresh folder,
 * and this must happen before a path is asked for, since lockPath works out the folder anew on
 * each call. The holder gets a copy of that environment and so arrives at the same file.
 */
#include "halvo/base/lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "halvo/base/platform.hpp"
#include "halvo/base/process.hpp"

// startHolder copies this list to pass the environment on.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Started with HALVO_LOCK_TEST_HOLD=KEY, this test program becomes the lock's
// other holder before any test runs: it takes the lock, says "held" and keeps
// the lock until it is killed.
[[maybe_unused]] const bool kHolderMode = [] {
  const char* key = std::getenv("HALVO_LOCK_TEST_HOLD");
  // An ordinary test run leaves here and goes on to the tests.
  if (!key) return false;
  auto lock = halvo::takeLock(key);
  if (!lock) {
    std::printf("failed: %s\n", lock.error().text().c_str());
    std::fflush(stdout);
    // Ends the process at once, so the copy does not go on to run the tests itself. The line
    // printed before shows up in startHolder's comparison with "held".
    std::_Exit(2);
  }
  std::printf("held\n");
  // Output to a pipe is held back until flushed, and this process does not end by itself, so
  // without the flush the parent would wait out its limit.
  std::fflush(stdout);
  // pause() returns after a handled signal, hence the loop. As the lambda never returns from here,
  // its local lock is never destroyed.
  for (;;) ::pause();
}();

// A missing file reads as "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads one line from fd, waiting at most `limit`.
std::optional<std::string> readLine(int fd, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms, so the deadline is looked at again even when nothing arrives. A
    // timeout and an interrupted poll both lead to another round.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    // One byte at a time, so nothing after the line feed is taken from fd.
    ssize_t n = ::read(fd, &c, 1);
    // The end of input before a line feed counts as no line, even when some bytes came.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// Each test gets its own home, cache and temporary folders, so tests running
// side by side never share a lock file.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = (fs::temp_directory_path() / "halvo-lock-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in base itself.
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    root_ = base;
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/tmp");
    setEnv("HOME", root_ + "/home");
    // This folder is not made here: making it is left to lockPath, which the tests rely on.
    setEnv("XDG_CACHE_HOME", root_ + "/cache");
    setEnv("TMPDIR", root_ + "/tmp");
  }
  void TearDown() override {
    // A variable that was unset before the test is unset again, not left empty.
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    // The form with an error code does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(root_, ec);
  }

  void setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Only the value from before the first change is kept. A test may set a variable many times,
    // and TearDown still restores what was there before the test.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // No value removes the variable, while "" sets it to empty; the TMPDIR cases use the latter.
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

  // Starts a copy of this program that holds the lock for key.
  halvo::Child startHolder(const std::string& key) {
    auto exe = halvo::platform::executablePath();
    EXPECT_TRUE(exe.has_value());
    std::vector<std::string> env;
    // Taken after SetUp changed the variables, so the copy works in this test's folders.
    for (char** e = environ; *e; e++) env.emplace_back(*e);
    env.push_back("HALVO_LOCK_TEST_HOLD=" + key);
    auto child = halvo::Child::spawn({.path = *exe, .env = env, .out = halvo::Stdio::Pipe,
                                      .err = halvo::Stdio::Inherit});
    EXPECT_TRUE(child.has_value()) << child.error().text();
    // takeLock tries to write the holder's id before it returns, so once "held" arrives the lock
    // is taken and the file can be read.
    auto line = readLine(child->stdoutPipe().get(), std::chrono::seconds(30));
    EXPECT_EQ(line, "held");
    return std::move(*child);
  }

  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LockTest, SecondTakerNamesTheHolderUntilTheHolderDies) {
  const std::string key = "/Applications/zuvo.app/worker";
  halvo::Child holder = startHolder(key);
  std::string holderPid = std::to_string(holder.pid());

  // This call opens the same file, is refused by flock and then reads the id the holder left
  // there.
  auto second = halvo::takeLock(key);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is(halvo::ErrAlreadyRunning()));
  EXPECT_EQ(second.error().text(), halvo::ErrAlreadyRunning().text() + " (process " + holderPid + ")");
  EXPECT_EQ(halvo::failureReply(second.error()).code, "already_running");
  EXPECT_EQ(halvo::lockHolder(key), holder.pid());

  // The operating system drops the lock with its holder; the file stays behind
  // and names the dead holder until the next one takes over.
  holder.kill(SIGKILL);
  (void)holder.wait();
  std::string path = halvo::lockPath(key);
  EXPECT_EQ(readFile(path), holderPid);

  // Taking over cuts the file and writes the new id, so the dead holder's number is gone
  // afterwards.
  auto third = halvo::takeLock(key);
  ASSERT_TRUE(third.has_value()) << third.error().text();
  EXPECT_TRUE(third->held());
  EXPECT_EQ(third->path(), path);
  EXPECT_EQ(readFile(path), std::to_string(::getpid()));
}

TEST_F(LockTest, HolderCaughtBetweenCuttingAndWritingIsReportedWithoutId) {
  const std::string key = "worker:cut";
  halvo::Child holder = startHolder(key);
  // What a taker sees while the holder has cut the file but not yet written to it.
  ASSERT_EQ(::truncate(halvo::lockPath(key).c_str(), 0), 0);

  // Cutting the file does not touch the lock. The taker is still refused, but reads an empty text
  // and so reports the plain failure without a process id.
  auto second = halvo::takeLock(key);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is(halvo::ErrAlreadyRunning()));
  EXPECT_EQ(second.error().text(), halvo::ErrAlreadyRunning().text());
  EXPECT_EQ(halvo::lockHolder(key), std::nullopt);
}

TEST_F(LockTest, TheHolderIsReadOnlyFromAWholeProcessId) {
  EXPECT_EQ(halvo::lockHolder("never taken"), std::nullopt);
  // The whole text must be a positive number that fits pid_t. "42x" and "4242\n" leave a character
  // unread, the 24 digits overflow, and "0" and "-7" parse but are not above 0.
  const struct {
    std::string content;
    std::optional<pid_t> want;
  } rows[] = {{"4242", 4242}, {"", std::nullopt}, {"0", std::nullopt}, {"-7", std::nullopt},
              {"42x", std::nullopt}, {"4242\n", std::nullopt}, {"123456789012345678901234", std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE("content: \"" + row.content + "\"");
    // lockPath has made the cache folder by now, so the file can be written without taking the
    // lock.
    writeFile(halvo::lockPath("read"), row.content);
    EXPECT_EQ(halvo::lockHolder("read"), row.want);
  }
}

TEST_F(LockTest, EachTakerInOneProcessHoldsItsOwnFile) {
  auto first = halvo::takeLock("k");
  ASSERT_TRUE(first.has_value());
  // flock belongs to the open file, not to the process. takeLock opens the file anew each time, so
  // the second call conflicts with the first even here.
  auto second = halvo::takeLock("k");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is(halvo::ErrAlreadyRunning()));
  EXPECT_EQ(second.error().text(),
            halvo::ErrAlreadyRunning().text() + " (process " + std::to_string(::getpid()) + ")");

  first->release();
  EXPECT_FALSE(first->held());
  first->release();  // a second release does nothing
  // Works while first still exists, because release() has unlocked and closed its file.
  auto again = halvo::takeLock("k");
  EXPECT_TRUE(again.has_value());
}

TEST_F(LockTest, ChildrenDoNotInheritTheLock) {
  auto lock = halvo::takeLock("inherit");
  ASSERT_TRUE(lock.has_value());
  // /proc/self is the ls process, so this lists the files that ls itself has open, with their
  // paths. The lock file is opened with O_CLOEXEC and must be missing; a child that inherited it
  // could keep the lock alive after its holder died.
  auto out = halvo::run({.path = "/bin/ls", .args = {"-l", "/proc/self/fd/"}}, halvo::Collect::Combined);
  ASSERT_TRUE(out.status.has_value()) << out.out;
  EXPECT_EQ(out.out.find(lock->path()), std::string::npos) << out.out;
}

TEST_F(LockTest, UnlockedFileIsTakenWhateverItHeld) {
  // The 24 digits show why writeHolder cuts the file first: a four-digit id written over them
  // would leave 20 old digits behind it.
  for (std::string old : {"", "4242", "123456789012345678901234"}) {
    SCOPED_TRACE("old content: \"" + old + "\"");
    std::string path = halvo::lockPath("stale");
    writeFile(path, old);
    ::chmod(path.c_str(), 0600);
    auto lock = halvo::takeLock("stale");
    ASSERT_TRUE(lock.has_value()) << lock.error().text();
    EXPECT_EQ(readFile(path), std::to_string(::getpid()));
  }
}

TEST_F(LockTest, FileLiesInAnOwnerOnlyHalvoFolderOfTheCache) {
  // None of these folders exists, so makeFolders has to make four levels, each with 0700.
  setEnv("XDG_CACHE_HOME", root_ + "/deep/er/cache");
  ::umask(022);
  auto lock = halvo::takeLock("k");
  ASSERT_TRUE(lock.has_value()) << lock.error().text();
  EXPECT_EQ(fs::path(lock->path()).parent_path(), root_ + "/deep/er/cache/halvo");
  for (std::string dir : {"/deep", "/deep/er", "/deep/er/cache", "/deep/er/cache/halvo"}) {
    struct stat st{};
    ASSERT_EQ(::stat((root_ + dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  struct stat st{};
  ASSERT_EQ(::stat(lock->path().c_str(), &st), 0);
  // The umask 022 takes nothing from 0600, so this is the mode given to open.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LockTest, WithoutAUsableCacheFolderTheFileLiesDirectlyInTmpdir) {
  // A folder cannot be made below a plain file, so makeFolders fails for such a cache path and
  // lockFolder turns to the fallback.
  writeFile(root_ + "/plain-file", "x");
  struct Case {
    const char* name;
    std::optional<std::string> home, cache, tmpdir;
    std::string folder;  // where the file must lie
  };
  // In the last case TMPDIR is set but empty, which fallbackFolder treats like unset, so "/tmp" is
  // used.
  const std::vector<Case> cases = {
      {"no home, no cache variable", std::nullopt, std::nullopt, root_ + "/tmp", root_ + "/tmp"},
      {"empty home", "", std::nullopt, root_ + "/tmp", root_ + "/tmp"},
      {"relative cache variable, no home", std::nullopt, "relative/cache", root_ + "/tmp", root_ + "/tmp"},
      {"cache below a plain file", root_ + "/home", root_ + "/plain-file/cache", root_ + "/tmp", root_ + "/tmp"},
      {"no home, no TMPDIR", std::nullopt, std::nullopt, "", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setEnv("HOME", c.home);
    setEnv("XDG_CACHE_HOME", c.cache);
    setEnv("TMPDIR", c.tmpdir);
    std::string path = halvo::lockPath("fallback");
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(c.folder));
    if (c.folder == "/tmp") continue;  // the shared /tmp is left alone
    auto lock = halvo::takeLock("fallback");
    ASSERT_TRUE(lock.has_value()) << lock.error().text();
    EXPECT_EQ(lock->path(), path);
  }
}

TEST_F(LockTest, PlantedFilesAreNeverCutOrFollowed) {
  struct Case {
    const char* name;
    // Giving a file to another user needs root, so without it this case is skipped.
    bool needsRoot;
    // Plants something at the lock path; the precious file must survive.
    std::function<void(const std::string& lockPath, const std::string& precious)> plant;
  };
  // Each case meets a different check in openLockFile. O_NOFOLLOW makes open fail on both symbolic
  // links, and a folder cannot be opened for writing. A FIFO opens without blocking but is not a
  // regular file, a hard link shows a link count of 2, and another user's file has the wrong owner
  // even though root could open it.
  const std::vector<Case> cases = {
      {"symbolic link to a file", false,
       [](const std::string& p, const std::string& precious) { fs::create_symlink(precious, p); }},
      {"dangling symbolic link", false,
       [](const std::string& p, const std::string& precious) {
         // The target must be absent, so that a file made through the link would be noticed.
         fs::remove(precious);
         fs::create_symlink(precious, p);
       }},
      {"hard link to a file", false,
       [](const std::string& p, const std::string& precious) { fs::create_hard_link(precious, p); }},
      {"FIFO", false, [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", false, [](const std::string& p, const std::string&) { fs::create_directory(p); }},
      {"file of another user", true,
       [](const std::string& p, const std::string&) {
         writeFile(p, "4242");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }},
  };
  // The fallback folder first (world-writable in real life), then the cache folder.
  for (bool fallback : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fallback ? " in the fallback folder" : " in the cache folder"));
      if (c.needsRoot && ::geteuid() != 0) continue;
      // A cache path below the plain file forces the fallback folder; the other path can be made
      // and is used.
      setEnv("XDG_CACHE_HOME", fallback ? root_ + "/plain-file/cache" : root_ + "/cache");
      writeFile(root_ + "/plain-file", "x");
      // A key of its own for each case and folder, so no case meets what an earlier one planted.
      std::string key = std::string("planted ") + c.name + (fallback ? " f" : " c");
      std::string path = halvo::lockPath(key);
      // Confirms that the path lies in the folder this round is meant to test.
      EXPECT_EQ(fs::path(path).parent_path() == root_ + "/tmp", fallback);
      // c refers to the element in the vector, so the subtraction gives its index: the first case
      // in the fallback folder uses "precious-0f".
      std::string precious = root_ + "/precious-" + std::to_string(&c - cases.data()) + (fallback ? "f" : "c");
      writeFile(precious, "keep me");
      c.plant(path, precious);
      // Looked up after planting: false for the dangling link, where the check below is that the
      // target is still missing.
      bool preciousExisted = fs::exists(precious);

      auto lock = halvo::takeLock(key);
      ASSERT_FALSE(lock.has_value());
      EXPECT_TRUE(lock.error().text().starts_with("cannot open the worker lock: ")) << lock.error().text();
      // The refusal comes from opening the file, before any lock is tried, so it must not look as
      // if another copy were running.
      EXPECT_FALSE(lock.error().is(halvo::ErrAlreadyRunning()));
      EXPECT_EQ(halvo::failureReply(lock.error()).code, "failed");
      if (preciousExisted) {
        // The text would be gone if writeHolder had cut the file through the planted name.
        EXPECT_EQ(readFile(precious), "keep me");
      } else {
        EXPECT_FALSE(fs::exists(precious)) << "a file was made through the link";
      }
    }
  }
}

TEST_F(LockTest, NameIsTheKeysDigest) {
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(fs::path(halvo::lockPath("abc")).filename(), "halvo-ba7816bf8f01cfea.lock");
  // The same key must give the same path on every call, or two takers would lock different files.
  EXPECT_EQ(halvo::lockPath("/opt/w"), halvo::lockPath("/opt/w"));
  EXPECT_NE(halvo::lockPath("/opt/w"), halvo::lockPath("/opt/x"));
  // Keys are not folded in any way, so a difference in case alone gives another lock.
  EXPECT_NE(halvo::lockPath("worker:a"), halvo::lockPath("worker:A"));
  // The key's bytes are hashed as they are, so "" and multi-byte text work too.
  EXPECT_EQ(fs::path(halvo::lockPath("")).filename(), "halvo-e3b0c44298fc1c14.lock");
  EXPECT_NE(halvo::lockPath("caf\xc3\xa9"), halvo::lockPath("cafe"));
}

}  // namespace
