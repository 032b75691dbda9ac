// The flag file as the worker writes it and as a helper reads it.

#include "zuvo/worker/helper_flag.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/base/files.hpp"
#include "halvo/testing/worker_process.hpp"

namespace zuvo {
namespace {

using Verdict = HelperFlag::Verdict;
using Ending = HelperFlag::Ending;

TEST(HelperFlagTest, WrittenAsTheHelperReadsIt) {
  halvo::testing::TempDir dir(halvo::testing::TempDir::Where::Memory);
  HelperFlag flag(dir.path() + "/awake");
  EXPECT_EQ(flag.verdict(), Verdict::Gone);
  EXPECT_EQ(flag.ending(), Ending::SleepIfLidClosed);

  ASSERT_TRUE(flag.want());
  EXPECT_EQ(halvo::readFile(flag.path()).value_or(""), fmt::format("{}\n", ::getpid()));
  struct stat sb{};
  ASSERT_EQ(::stat(flag.path().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  EXPECT_EQ(flag.verdict(), Verdict::Wanted);
  EXPECT_EQ(flag.ending(), std::nullopt);

  // Over the process id, shorter than it may be.
  ASSERT_TRUE(flag.handOver());
  EXPECT_EQ(halvo::readFile(flag.path()).value_or(""), "handover\n");
  EXPECT_EQ(flag.verdict(), Verdict::HandOver);
  EXPECT_EQ(flag.ending(), Ending::Quietly);

  ASSERT_TRUE(flag.remove());
  EXPECT_FALSE(std::filesystem::exists(flag.path()));
  EXPECT_EQ(flag.verdict(), Verdict::Gone);
  // Gone already is no failure.
  EXPECT_TRUE(flag.remove());
}

// What a helper makes of what it finds.
TEST(HelperFlagTest, VerdictOfWhatIsThere) {
  halvo::testing::TempDir dir(halvo::testing::TempDir::Where::Memory);
  HelperFlag flag(dir.path() + "/awake");
  const struct {
    std::string text;
    Verdict verdict;
  } cases[] = {
      {"1234\n", Verdict::Wanted},     {"", Verdict::Wanted},
      {"handover", Verdict::HandOver}, {" \thandover\r\n\n", Verdict::HandOver},
      {"handover now\n", Verdict::Wanted}, {"Handover\n", Verdict::Wanted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(flag.path(), std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(flag.verdict(), c.verdict);
  }
  // One that cannot be read counts as gone.
  std::filesystem::remove(flag.path());
  std::filesystem::create_directory(flag.path());
  EXPECT_EQ(flag.verdict(), Verdict::Gone);
}

TEST(HelperFlagTest, FailuresNameTheCallAndThePath) {
  halvo::testing::TempDir dir(halvo::testing::TempDir::Where::Memory);
  // A file where the flag file's folder should be.
  std::ofstream(dir.path() + "/file") << "x";
  HelperFlag flag(dir.path() + "/file/awake");
  auto wanted = flag.want();
  ASSERT_FALSE(wanted);
  EXPECT_EQ(wanted.error().text(), "open " + flag.path() + ": not a directory");
  auto removed = flag.remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "unlink " + flag.path() + ": not a directory");
}

}  // namespace
}  // namespace zuvo
