#include "halvo/base/folders.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "halvo/base/files.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

TEST(Folders, MakesEveryMissingFolderWithTheMode) {
  halvo::testing::TempDir dir;
  ASSERT_TRUE(makeFolders(dir.path() + "/have", 0755));
  const std::string cases[] = {"/a", "/b/c/d", "/have/e", "/f//g/", "/have"};
  mode_t old = ::umask(022);
  for (const auto& rel : cases) {
    std::string path = dir.path() + rel;
    auto r = makeFolders(path, 0750);
    ASSERT_TRUE(r) << rel << ": " << r.error().text();
    EXPECT_TRUE(fs::is_directory(path)) << rel;
    EXPECT_TRUE(makeFolders(path, 0750)) << rel << " a second time";
  }
  ::umask(old);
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

}  // namespace
}  // namespace halvo
