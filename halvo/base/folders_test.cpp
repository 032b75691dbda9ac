/*
 * Calls makeFolders and makePrivateFolder on real folders below a temporary folder and checks the
 * result, the exact failure text and the permission bits on disk. The table tests arrange a state,
 * make the call and compare. The umask belongs to the whole process, so the two tests that set one
 * keep the old value and put it back. Handing a folder to another user takes the rights of root.
 */
#include "halvo/base/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/testing/stranger.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

// The umask 022 takes nothing from 0750 (0750 & ~022 is 0750), so the modes can be compared
// exactly.
TEST(Folders, MakesEveryMissingFolderWithTheMode) {
  halvo::testing::TempDir dir;
  ASSERT_TRUE(makeFolders(dir.path() + "/have", 0755));
  // "/b/c/d" lacks two parents, "/have/e" lacks just the last folder. For "/f//g/" parentOf skips
  // the trailing and the doubled slash and yields the path ending in "/f".
  const std::string cases[] = {"/a", "/b/c/d", "/have/e", "/f//g/", "/have"};
  mode_t old = ::umask(022);
  for (const auto& rel : cases) {
    std::string path = dir.path() + rel;
    auto r = makeFolders(path, 0750);
    ASSERT_TRUE(r) << rel << ": " << r.error().text();
    EXPECT_TRUE(fs::is_directory(path)) << rel;
    // The second call ends at the first isFolder check, without a mkdir.
    EXPECT_TRUE(makeFolders(path, 0750)) << rel << " a second time";
  }
  ::umask(old);
  // Masking with 07777 drops the file type bits, so the result compares directly with a mode.
  auto perms = [](const std::string& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(perms(dir.path() + "/b"), 0750u);
  EXPECT_EQ(perms(dir.path() + "/b/c/d"), 0750u);
  EXPECT_EQ(perms(dir.path() + "/have"), 0755u) << "an existing folder is left as it is";
}

TEST(Folders, AFileInTheWayIsNamed) {
  halvo::testing::TempDir dir;
  ASSERT_TRUE(writeFile(dir.path() + "/file", "x", 0644));
  struct Case {
    std::string path;
    std::string want;
  };
  // In the second case makeFolders recurses up to "/file", where mkdir gives EEXIST and isFolder
  // says no. That failure passes back unchanged, so it names "/file" and not the path asked for.
  const Case cases[] = {
      {dir.path() + "/file", "mkdir " + dir.path() + "/file: not a directory"},
      {dir.path() + "/file/a/b", "mkdir " + dir.path() + "/file: not a directory"},
  };
  for (const auto& c : cases) {
    auto r = makeFolders(c.path, 0755);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

// Uses lstat, so for a symbolic link these are the bits of the link itself. 0 also stands for a
// path with nothing there.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

using halvo::testing::kStranger;

TEST(Folders, APrivateFolderIsMadeOwnerOnlyWhateverTheUmask) {
  // Of these only 0777 needs the chmod after mkdir: 0700 & ~0777 is 0, while 0022 and 0077 leave
  // 0700 whole.
  for (mode_t umask : {0000, 0022, 0077, 0777}) {
    SCOPED_TRACE(umask);
    halvo::testing::TempDir dir;
    const std::string path = dir.path() + "/private";
    mode_t old = ::umask(umask);
    auto made = makePrivateFolder(path, Links::Refuse);
    ::umask(old);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(*made, Control::OursAlone);
    EXPECT_EQ(modeOf(path), 0700u);
  }
}

// A folder that is there already is judged, never changed.
TEST(Folders, AnExistingFolderIsJudgedAsItIs) {
  struct Case {
    const char* name;
    // Builds what stands at path before the call under test.
    std::function<void(const std::string& path)> arrange;
    Links links;
    std::variant<Control, std::string> want;  // a failure's text, with {} for the path
  };
  // controlOf checks the owner before the write bits, and the sticky bit has no say: 01777 is
  // still OthersToo.
  const Case cases[] = {
      {"ours, 0755", [](const std::string& p) { fs::create_directory(p), fs::permissions(p, fs::perms(0755)); },
       Links::Refuse, Control::OursAlone},
      {"writable by the group", [](const std::string& p) { fs::create_directory(p), fs::permissions(p, fs::perms(0775)); },
       Links::Refuse, Control::OthersToo},
      {"writable by anyone, sticky",
       [](const std::string& p) { fs::create_directory(p), fs::permissions(p, fs::perms(01777)); }, Links::Refuse,
       Control::OthersToo},
      {"another user's",
       [](const std::string& p) {
         fs::create_directory(p), fs::permissions(p, fs::perms(0700));
         ASSERT_EQ(::chown(p.c_str(), kStranger, kStranger), 0);
       },
       Links::Refuse, Control::AnotherUser},
      {"a link to a folder of ours, followed",
       [](const std::string& p) {
         fs::create_directory(p + "-real"), fs::permissions(p + "-real", fs::perms(0700));
         fs::create_directory_symlink(p + "-real", p);
       },
       Links::Follow, Control::OursAlone},
      {"a link to another user's folder, followed",
       [](const std::string& p) {
         fs::create_directory(p + "-real");
         ASSERT_EQ(::chown((p + "-real").c_str(), kStranger, kStranger), 0);
         fs::create_directory_symlink(p + "-real", p);
       },
       Links::Follow, Control::AnotherUser},
      {"a link to a folder of ours, refused",
       [](const std::string& p) {
         // The same layout as in the followed case. With Links::Refuse lstat sees the link, and
         // that check comes before the one for a folder.
         fs::create_directory(p + "-real"), fs::permissions(p + "-real", fs::perms(0700));
         fs::create_directory_symlink(p + "-real", p);
       },
       Links::Refuse, "{} is a symbolic link"},
      {"a file", [](const std::string& p) { ASSERT_TRUE(writeFile(p, "x", 0600)); }, Links::Follow,
       "mkdir {}: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halvo::testing::TempDir dir;
    const std::string path = dir.path() + "/folder";
    c.arrange(path);
    // Taken after arranging, so the last check compares the same entry before and after the call.
    const mode_t before = modeOf(path);
    auto got = makePrivateFolder(path, c.links);
    // The alternative held by want decides whether success or failure is expected.
    if (const auto* want = std::get_if<Control>(&c.want)) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), fmt::format(fmt::runtime(std::get<std::string>(c.want)), path));
    }
    EXPECT_EQ(modeOf(path), before);
  }
}

// makePrivateFolder makes a single mkdir call and no parents, so the failure carries the full
// path.
TEST(Folders, AMissingParentIsNamed) {
  halvo::testing::TempDir dir;
  auto got = makePrivateFolder(dir.path() + "/a/b", Links::Refuse);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "mkdir " + dir.path() + "/a/b: no such file or directory");
}

}  // namespace
}  // namespace halvo
