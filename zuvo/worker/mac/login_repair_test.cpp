// The entry left for the login, on its own: its name, its text and how it is
// written.

#include "zuvo/worker/mac/login_repair.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "halvo/base/desktop_entry.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

// The value of a key of the entry's text.
std::string valueOf(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  // The key must open the line and be followed by "=", so asking for "Exec" skips the "TryExec="
  // line. The value comes back as written, with its quoting and escapes still in place.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(std::string(key) + "=")) return line.substr(key.size() + 1);
  // A missing key reads the same as an empty value.
  return "";
}

TEST(LoginRepairTest, TheEntryRunsTheWorkerWithWhatItNeeds) {
  TempDir dir;
  const std::string config = dir.path() + "/my config";
  // The space, quotes and dollar sign make the Exec check below depend on correct quoting.
  const std::string program = dir.path() + "/a \"b\" $c/zuvo-worker";
  struct Case {
    const char* name;
    std::string root;
    std::string profile;
    std::string file;
    // The arguments expected once Exec is parsed. /usr/bin/env leads only when there is a variable
    // to set: root "/" with no profile gives two arguments, while profile "test-1" gives four.
    std::vector<std::string> exec;
  } cases[] = {
      {"a Mac", "/", "", "zuvo-repair.desktop", {program, "-repair"}},
      {"a simulated Mac", dir.path() + "/sim mac", "", "zuvo-repair.desktop",
       {"/usr/bin/env", "ZUVO_SYSTEM_ROOT=" + dir.path() + "/sim mac", program, "-repair"}},
      {"a profile", "/", "test-1", "zuvo-test-1-repair.desktop", {"/usr/bin/env", "HALVO_PROFILE=test-1", program, "-repair"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRepair entry(config, SystemTools(c.root), c.profile);
    EXPECT_EQ(entry.path(), config + "/autostart/" + c.file);
    const std::string text = entry.text(program);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    // Parsing the value back checks what would be run, not one particular way of quoting it.
    EXPECT_EQ(halvo::desktop_entry::execArguments(valueOf(text, "Exec")), c.exec) << valueOf(text, "Exec");
    // Compared without unescaping, so this holds only while escapedValue leaves spaces, quotes and
    // dollar signs alone.
    EXPECT_EQ(valueOf(text, "TryExec"), program);
    EXPECT_EQ(valueOf(text, "NoDisplay"), "true");
  }
}

TEST(LoginRepairTest, LeftOnceAndReplacedWhenItReadsOtherwise) {
  TempDir dir;
  LoginRepair entry(dir.path(), SystemTools("/"), "");
  // The autostart folder is not made here: leave has to create it.
  EXPECT_EQ(entry.leave("/opt/zuvo/zuvo-worker"), true);
  EXPECT_EQ(readText(entry.path()), entry.text("/opt/zuvo/zuvo-worker"));
  struct stat sb{};
  ASSERT_EQ(::stat(entry.path().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  // Replacing by rename gives the path a new inode, so an unchanged one shows that the second call
  // wrote nothing.
  const ino_t first = inodeOf(entry.path());

  EXPECT_EQ(entry.leave("/opt/zuvo/zuvo-worker"), false);
  EXPECT_EQ(inodeOf(entry.path()), first) << "not written again";

  // Another program (the worker moved), or an entry changed by hand: written anew, whole.
  EXPECT_EQ(entry.leave("/usr/libexec/zuvo/zuvo-worker"), true);
  EXPECT_EQ(readText(entry.path()), entry.text("/usr/libexec/zuvo/zuvo-worker"));
  // The temporary stream closes at the end of this statement, so the added line is on disk before
  // leave compares the whole text.
  std::ofstream(entry.path(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(entry.leave("/usr/libexec/zuvo/zuvo-worker"), true);
  EXPECT_EQ(readText(entry.path()), entry.text("/usr/libexec/zuvo/zuvo-worker"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path() + "/autostart")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"zuvo-repair.desktop"}) << "nothing left beside it";
}

TEST(LoginRepairTest, AFailureNamesThePath) {
  TempDir dir;
  // With a plain file in the folder's place, reading the entry fails, which leave takes as no
  // entry; makeFolders then gives the error.
  std::ofstream(dir.path() + "/autostart") << "not a folder";
  LoginRepair entry(dir.path(), SystemTools("/"), "");
  auto r = entry.leave("/opt/zuvo/zuvo-worker");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find(dir.path() + "/autostart"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace zuvo
