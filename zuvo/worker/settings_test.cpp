/*
 * Checks loading, encoding and saving of the settings against real files. The fixture gives each
 * test its own temporary folder, so no test sees another's file. Some tests write raw text with
 * put and load it, others save and compare the bytes or load them back. The failure tests look at
 * the error text and at what stays on disk.
 */
#include "zuvo/worker/settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "halvo/testing/file_size_limit.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zuvo-settings-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl itself, so dir_ may be copied only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/settings.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(const std::string& text) {
    // The stream is a temporary: it truncates the old file and is closed at the end of this
    // statement, so a load right after sees the whole text.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_, path_;
};

TEST_F(SettingsTest, NoFileLoadsTheDefaults) {
  // The sixth value, the battery floor, is left out and so takes its default.
  EXPECT_EQ(loadSettings(path_).settings, (Settings{false, false, "open", false, 0}));
}

// A file that decodes is mended field by field: 1441 minutes become 0 while 1440 stay, and a
// missing, null or empty mode becomes closed while an unknown one becomes open. A file that does
// not decode keeps nothing, so a valid "closed" beside a wrongly typed "on" still loads as open.
TEST_F(SettingsTest, LoadingMendsWhatItReads) {
  struct Case {
    const char* file;
    Settings want;
  } cases[] = {
      {R"({"remember":true,"on":true})", {true, true, "closed", false, 0}},  // no mode: closed
      {R"({"mode":""})", {false, false, "closed", false, 0}},
      {R"({"mode":"sideways"})", {false, false, "open", false, 0}},
      {R"({"mode":"Closed"})", {false, false, "open", false, 0}},
      {R"({"mode":"open","minutes":1441})", {false, false, "open", false, 0}},
      {R"({"mode":"open","minutes":-5})", {false, false, "open", false, 0}},
      {R"({"mode":"open","minutes":1440})", {false, false, "open", false, 1440}},
      {R"({"remember":true,"on":false,"mode":"closed","display":true,"minutes":90})",
       {true, false, "closed", true, 90}},
      {R"({"MODE":"open","Display":true,"extra":[1,2]})", {false, false, "open", true, 0}},
      // A file from before the battery floor has the default floor; a floor
      // that is none of the choices is the default too.
      {R"({"mode":"open","batteryFloor":20})", {false, false, "open", false, 0, 20}},
      {R"({"mode":"open","batteryFloor":0})", {false, false, "open", false, 0, 0}},
      {R"({"mode":"open","batteryFloor":7})", {false, false, "open", false, 0, 10}},
      {R"({"mode":"open","batteryFloor":-1})", {false, false, "open", false, 0, 10}},
      {R"({"mode":null,"on":null})", {false, false, "closed", false, 0}},
      // Anything that does not decode gives exactly the defaults, mode "open" included.
      {"not json at all", {false, false, "open", false, 0}},
      {"", {false, false, "open", false, 0}},
      {R"({"on":"yes","mode":"closed"})", {false, false, "open", false, 0}},
      {R"({"minutes":1.5,"mode":"closed"})", {false, false, "open", false, 0}},
      {R"([true])", {false, false, "open", false, 0}},
      {R"({"mode":"closed"} {})", {false, false, "open", false, 0}},
  };
  for (const auto& c : cases) {
    put(c.file);
    EXPECT_EQ(loadSettings(path_).settings, c.want) << c.file;
  }
}

// Encoding does not mend: -3 minutes are written as they are. An empty mode, display false, 0
// minutes and the default battery floor are left out, but a floor of 0 is written, because without
// the key it would load as the default.
TEST_F(SettingsTest, EncodingLeavesOutEmptyOptionalKeys) {
  struct Case {
    Settings s;
    const char* want;
  } cases[] = {
      {{false, false, "open", false, 0}, "{\"remember\":false,\"on\":false,\"mode\":\"open\"}\n"},
      {{true, true, "closed", false, 90}, "{\"remember\":true,\"on\":true,\"mode\":\"closed\",\"minutes\":90}\n"},
      {{false, true, "", true, -3}, "{\"remember\":false,\"on\":true,\"display\":true,\"minutes\":-3}\n"},
      {{false, false, "a\"b", false, 0}, "{\"remember\":false,\"on\":false,\"mode\":\"a\\\"b\"}\n"},
      {{false, false, "open", false, 0, 0}, "{\"remember\":false,\"on\":false,\"mode\":\"open\",\"batteryFloor\":0}\n"},
      {{false, false, "open", false, 0, 50}, "{\"remember\":false,\"on\":false,\"mode\":\"open\",\"batteryFloor\":50}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeSettings(c.s), c.want);
}

TEST_F(SettingsTest, SaveReplacesTheWholeFileWith0644) {
  put(std::string(200, 'x'));  // longer than what follows: nothing of it may remain
  ::chmod(path_.c_str(), 0644);
  ASSERT_TRUE(saveSettings(path_, {true, true, "closed", false, 90}));
  EXPECT_EQ(read(), "{\"remember\":true,\"on\":true,\"mode\":\"closed\",\"minutes\":90}\n");
  EXPECT_EQ(loadSettings(path_).settings, (Settings{true, true, "closed", false, 90}));

  fs::remove(path_);
  // With the mask fixed at 022 the expected mode does not depend on the shell that runs the test.
  mode_t old = ::umask(022);
  ASSERT_TRUE(saveSettings(path_, defaultSettings()));
  ::umask(old);
  struct stat sb{};
  ASSERT_EQ(::stat(path_.c_str(), &sb), 0);
  // mkostemp creates files with mode 0600, so 0644 on a new file shows that saving widens it.
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST_F(SettingsTest, SaveIntoAMissingFolderFailsWithTheFileError) {
  auto r = saveSettings(dir_ + "/missing/settings.json", defaultSettings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "mkostemp " + dir_ + "/missing/settings.json: no such file or directory");
}

TEST_F(SettingsTest, ASaveThatFailsHalfwayKeepsTheOldSettings) {
  const Settings old{true, true, "closed", false, 0};
  ASSERT_TRUE(saveSettings(path_, old));
  {
    // The new record is longer than 10 bytes, so its write must fail; the block ends the limit's
    // lifetime before the checks below.
    halvo::testing::FileSizeLimit full(10);  // as a disk that fills up during the write
    auto r = saveSettings(path_, {true, false, "open", true, 90});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "write " + path_ + ": file too large");
  }
  EXPECT_EQ(loadSettings(path_).settings, old);
  // Only settings.json may remain; a temporary file left by the failed save would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing left beside it";
}

}  // namespace
}  // namespace zuvo
