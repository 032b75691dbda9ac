/*
 * Exercises reading, writing and cleaning up whole files on a real file system, with a fresh
 * temporary folder for each test or each way of writing. Besides contents and modes, the write
 * tests list the folder afterwards, because a replace works through a second file beside the
 * target and must not leave it there. Failures are provoked with real conditions, such as a
 * missing folder, a size limit or a folder in the file's place, and compared by their text.
 */
#include "halvo/base/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/testing/file_size_limit.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

// The folder's names, sorted; none when it cannot be listed.
std::vector<std::string> sortedNamesIn(const std::string& dir) {
  std::vector<std::string> names = namesIn(dir).value_or(std::vector<std::string>{});
  // readdir gives names in no fixed order, so they are sorted before being compared with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissionsOf(const std::string& path) {
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  // The 0 for a failed stat equals none of the modes expected here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

const FileWrite kEveryWay[] = {FileWrite::InPlace, FileWrite::Replace, FileWrite::ReplaceDurably};
// InPlace is left out because it truncates the old file before writing, so it cannot keep the old
// content when a write fails.
const FileWrite kReplacing[] = {FileWrite::Replace, FileWrite::ReplaceDurably};

TEST(Files, ReadFileReadsEverythingAndNamesWhatFailed) {
  testing::TempDir dir;
  // With its tail this is 100003 bytes, and readFile takes at most 8192 at a time, so at least 13
  // pieces must be joined; "end" shows that the last, partly filled one is kept.
  std::string big(100000, 'x');
  big += "end";
  ASSERT_TRUE(writeFile(dir.path() + "/big", big, 0644));
  EXPECT_EQ(readFile(dir.path() + "/big"), big);
  ASSERT_TRUE(writeFile(dir.path() + "/empty", "", 0644));
  EXPECT_EQ(readFile(dir.path() + "/empty"), "");

  auto missing = readFile(dir.path() + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/missing: no such file or directory");
  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "read " + dir.path() + ": is a directory");
}

TEST(Files, ReadSmallFileReadsOnlyARegularFileUpToItsLimit) {
  testing::TempDir dir;
  const std::string at = dir.path() + "/file";
  // Ten bytes is the last size accepted. The reader first asks for 11, gets the 10, then asks for
  // 1 more and meets the end of the file; an 11-byte file is already refused by its size.
  const std::size_t limit = 10;
  struct Case {
    const char* name;
    std::function<void()> make;       // puts something at `at`
    std::optional<std::string> text;  // what is read; none for a failure
    std::string failure;              // the failure's text after the path
  };
  // The makers only run in the loop below, since the cases share one path and each needs it to
  // itself.
  const Case cases[] = {
      {"regular", [&] { ASSERT_TRUE(writeFile(at, "0123456789", 0644)); }, "0123456789", ""},
      {"empty", [&] { ASSERT_TRUE(writeFile(at, "", 0644)); }, "", ""},
      {"link to a regular file",
       [&] {
         ASSERT_TRUE(writeFile(dir.path() + "/target", "abc", 0644));
         fs::create_symlink(dir.path() + "/target", at);
       },
       "abc", ""},
      {"one byte over", [&] { ASSERT_TRUE(writeFile(at, "0123456789+", 0644)); }, std::nullopt,
       " is larger than 10 bytes"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, std::nullopt, " is not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", at); }, std::nullopt, " is not a regular file"},
      {"folder", [&] { fs::create_directory(at); }, std::nullopt, " is not a regular file"},
      {"missing", [] {}, std::nullopt, ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made. A symbolic link is removed itself and not followed, so
    // /dev/zero is left alone; nothing being there yet is no error.
    fs::remove_all(at);
    c.make();
    auto r = readSmallFile(at, limit);
    if (c.text) {
      EXPECT_EQ(r, *c.text);
      continue;
    }
    ASSERT_FALSE(r);
    // Compares the end only, because a failed call puts its name before the path, as in "open
    // PATH: ...", while the other refusals begin with the path.
    EXPECT_TRUE(r.error().text().ends_with(at + c.failure)) << r.error().text();
  }
  // A missing file stays testable as one.
  fs::remove_all(at);
  EXPECT_EQ(readSmallFile(at, limit).error().errnoValue(), ENOENT);
}

TEST(Files, WriteFileMakesAndReplacesTheWholeFileWithItsMode) {
  for (auto how : kEveryWay) {
    testing::TempDir dir;
    std::string path = dir.path() + "/settings.json";
    ASSERT_TRUE(writeFile(path, "a longer first text\n", 0600, how));
    EXPECT_EQ(readFile(path), "a longer first text\n");
    EXPECT_EQ(permissionsOf(path), 0600u);
    // The second text is shorter, so a leftover tail of the first would show. The mode changes
    // too: open applies its mode only to a file it creates, so in place it is fchmod that turns
    // 0600 into 0644.
    ASSERT_TRUE(writeFile(path, "second\n", 0644, how));
    EXPECT_EQ(readFile(path), "second\n");
    EXPECT_EQ(permissionsOf(path), 0644u) << "whatever the umask or the old file's";
    EXPECT_EQ(sortedNamesIn(dir.path()), std::vector<std::string>{"settings.json"}) << "nothing left beside it";
  }
}

TEST(Files, AReplaceThatFailsHalfwayLeavesTheOldFileAndNothingElse) {
  for (auto how : kReplacing) {
    testing::TempDir dir;
    std::string path = dir.path() + "/settings.json";
    ASSERT_TRUE(writeFile(path, "old\n", 0644, how));
    {
      testing::FileSizeLimit full(8);  // the new text's first 8 bytes fit, the rest do not
      // The write to the new file fails before the rename, so the target is untouched and the new
      // file is unlinked when its NewFile object is destroyed. The failure names the target, not
      // the made-up name.
      auto r = writeFile(path, "a new text that does not fit\n", 0644, how);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "write " + path + ": file too large");
    }
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(sortedNamesIn(dir.path()), std::vector<std::string>{"settings.json"}) << "the new file is removed";
  }
}

// What a Replace killed before its rename leaves is found by its name and
// removed; the file itself and other names stay.
TEST(Files, UnfinishedReplacementsAreRemoved) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/worker";
  // The prefix is ".worker.", 8 characters, and a leftover has exactly 6 more, 14 in all.
  // ".worker.toolong" has 15 and ".worker.short" 13, so both stay, as do the names with another
  // beginning.
  for (const char* name : {"worker", ".worker.Ab12Cd", ".worker.xxxxxx", ".worker.toolong", ".worker.short",
                           ".other.Ab12Cd", "worker.Ab12Cd"}) {
    // Written in place, so the setup itself goes through no temporary names like those being
    // tested.
    ASSERT_TRUE(writeFile(dir.path() + "/" + name, "x", 0644, FileWrite::InPlace));
  }
  ASSERT_TRUE(removeUnfinishedReplacements(path));
  EXPECT_EQ(sortedNamesIn(dir.path()),
            (std::vector<std::string>{".other.Ab12Cd", ".worker.short", ".worker.toolong", "worker", "worker.Ab12Cd"}));

  auto missing = removeUnfinishedReplacements(dir.path() + "/none/worker");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "opendir " + dir.path() + "/none: no such file or directory");
}

TEST(Files, FailuresNameTheCallAndTheFile) {
  testing::TempDir dir;
  std::string path = dir.path() + "/missing/settings.json";
  struct Case {
    FileWrite how;
    std::string text;
  };
  // The same missing folder stops each way at its first call: InPlace opens the target itself,
  // Replace first creates a file beside it.
  const Case cases[] = {
      {FileWrite::InPlace, "open " + path + ": no such file or directory"},
      {FileWrite::Replace, "mkostemp " + path + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = writeFile(path, "x", 0644, c.how);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A folder where the file should be: the new file cannot take its place.
  fs::create_directories(dir.path() + "/settings.json");
  // A file cannot be renamed over a folder, even an empty one. Creating, writing and flushing the
  // new file all succeed first, so this reaches the failure at the rename, and the cleanup after
  // it.
  auto r = writeFile(dir.path() + "/settings.json", "x", 0644, FileWrite::ReplaceDurably);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "rename " + dir.path() + "/settings.json: is a directory");
  EXPECT_EQ(sortedNamesIn(dir.path()), std::vector<std::string>{"settings.json"}) << "the new file is removed";
}

}  // namespace
}  // namespace halvo
