// Start-up, the settings file in and out, and the end of the worker, through
// the real program on a simulated Mac.

#include "zuvo/worker/startup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "zuvo/worker/settings.hpp"
#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

void writeSettings(const SimMac& mac, std::string_view text) {
  fs::create_directories(mac.profileDir());
  std::ofstream(mac.settingsFile(), std::ios::binary) << text;
}

mode_t modeOf(const std::string& path) {
  struct stat sb{};
  EXPECT_EQ(::stat(path.c_str(), &sb), 0) << path;
  return sb.st_mode & 07777;
}

TEST(StartupTest, VersionPrintsAndLeavesNoTrace) {
  SimMac mac;
  auto out = halvo::run({.path = ZUVO_WORKER, .args = {"-version"}, .env = mac.env()}, halvo::Collect::Separate);
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.out, "0.2.0\n");
  EXPECT_FALSE(fileExists(mac.profileDir()));
  EXPECT_TRUE(mac.commands().empty());
}

TEST(StartupTest, HelpNamesTheHelperFlags) {
  SimMac mac;
  auto out = halvo::run({.path = ZUVO_WORKER, .args = {"-h"}, .env = mac.env()}, halvo::Collect::Combined);
  EXPECT_TRUE(out.status);
  EXPECT_NE(out.out.find("run as the helper, kept going by this file (the worker runs this as the user)"),
            std::string::npos)
      << out.out;
  // No flag chooses where the system's tools are (the usage line names the
  // program's own path, which may hold any word).
  std::string flags = out.out.substr(out.out.find('\n') + 1);
  EXPECT_EQ(flags.find("root"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("the helper's worker, by process id"), std::string::npos) << out.out;
}

TEST(StartupTest, NoProfileFolderExitsWithOne) {
  SimMac mac;
  std::string file = mac.dir() + "/plain-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string config;
    std::string logStart;
  } cases[] = {
      {"XDG_CONFIG_HOME=" + file, "could not make " + file + "/zuvo: "},
      {"XDG_CONFIG_HOME=relative/path", "no folder for the flag file: "},
  };
  for (const auto& c : cases) {
    Worker w(mac, {}, {c.config});
    EXPECT_EQ(w.waitExit(), 1) << c.config;
    ASSERT_TRUE(w.log().waitForEnd());
    auto lines = w.log().all();
    ASSERT_EQ(lines.size(), 1u) << c.config;
    EXPECT_TRUE(lines[0].starts_with(c.logStart)) << lines[0];
  }
}

// A settings file (or none) and a lid at start, and the first state event.
struct StartCase {
  const char* name;
  const char* lid;
  std::optional<std::string> file;
  bool on;
  const char* phase;
  const char* mode;
  bool display;
  std::int64_t minutes;
  bool remember;
  const char* caffeinate;  // the hold's arguments before -w, or "" for none
  const char* problem = "";
  const char* savedMode = nullptr;  // the mode the file holds after start, when not `mode`
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartupSettingsTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartupSettingsTest, FirstStatusFollowsTheSettings) {
  const StartCase& c = GetParam();
  SimMac mac(c.lid);
  if (c.file) writeSettings(mac, *c.file);
  auto before = clockTime(std::chrono::system_clock::now());
  Worker w(mac);
  auto first = w.waitFor([](const Status&) { return true; });
  auto after = clockTime(std::chrono::system_clock::now());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->on, c.on);
  EXPECT_EQ(first->phase, c.phase);
  EXPECT_EQ(first->mode, c.mode);
  EXPECT_EQ(first->display, c.display);
  EXPECT_EQ(first->minutes, c.minutes);
  EXPECT_EQ(first->remember, c.remember);
  EXPECT_EQ(first->until, "");  // a switch turned on again at start runs until turned off
  EXPECT_EQ(first->hasLid, std::string_view(c.lid) != "none");
  EXPECT_EQ(first->lidClosed, std::string_view(c.lid) == "closed");
  EXPECT_EQ(first->problem, c.problem);
  EXPECT_EQ(first->machine, "mac");
  EXPECT_EQ(first->lidAccess, "asks");  // no sudo rule on a new simulated Mac
  EXPECT_FALSE(first->ruleInstalled);
  if (c.on) {
    EXPECT_TRUE(first->since == before || first->since == after) << first->since;
  } else {
    EXPECT_EQ(first->since, "");
  }

  // "status" with any object as payload changes nothing.
  Status asked = w.ok("status", R"({"anything":[1,2],"on":true})");
  EXPECT_EQ(halvo::json::encode(asked), halvo::json::encode(*first));

  std::vector<std::string> holds;
  auto holdsLogged = [&] {
    holds.clear();
    for (const auto& cmd : mac.commands())
      if (cmd.starts_with("/usr/bin/caffeinate")) holds.push_back(cmd);
    return !holds.empty();
  };
  if (*c.caffeinate) {
    EXPECT_TRUE(eventually(holdsLogged));
    EXPECT_EQ(holds, std::vector<std::string>{fmt::format("/usr/bin/caffeinate {} -w {}", c.caffeinate, w.pid())});
    ASSERT_TRUE(eventually([&] { return mac.state().assertions.size() == 1; }));
    EXPECT_EQ(mac.state().assertions[0].watch, w.pid());
  } else {
    holdsLogged();
    EXPECT_TRUE(holds.empty());
  }

  EXPECT_EQ(w.finish(), 0);
  EXPECT_TRUE(mac.state().assertions.empty());
  mac.expectNothingLeft();
  if (c.file) {
    EXPECT_EQ(loadSettings(mac.settingsFile()).settings.mode, c.savedMode ? c.savedMode : c.mode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartupSettingsTest,
    ::testing::Values(
        StartCase{"NoFile", "open", std::nullopt, false, "off", "open", false, 0, false, ""},
        StartCase{"RememberedOnWithTimer", "open", R"({"remember":true,"on":true,"mode":"open","minutes":30})", true,
                  "awake", "open", false, 30, true, "-i"},
        StartCase{"RememberedOnDisplay", "closed", R"({"remember":true,"on":true,"mode":"open","display":true})",
                  true, "awake", "open", true, 0, true, "-i -d"},
        StartCase{"RememberedButOff", "open", R"({"remember":true,"on":false,"mode":"open"})", false, "off", "open",
                  false, 0, true, ""},
        StartCase{"OnButNotRemembered", "open", R"({"remember":false,"on":true,"mode":"open"})", false, "off", "open",
                  false, 0, false, ""},
        // Without a lid the status is in mode "open"; the file keeps the mode
        // chosen, as a lid may only be unknown yet.
        StartCase{"NoLidMakesClosedOpen", "none", R"({"mode":"closed","display":true})", false, "nolid", "open",
                  true, 0, false, "", "", "closed"},
        StartCase{"NoModeOnANoLidMac", "none", R"({"remember":true,"on":true})", true, "awake", "open", false, 0,
                  true, "-i", "", "closed"},
        StartCase{"NoModeMeansClosed", "open", R"({"remember":false,"on":false})", false, "off", "closed", false, 0,
                  false, ""},
        StartCase{"UnknownMode", "open", R"({"mode":"sideways"})", false, "off", "open", false, 0, false, ""},
        StartCase{"TooManyMinutes", "open", R"({"mode":"closed","minutes":1441})", false, "off", "closed", false, 0,
                  false, ""},
        StartCase{"NegativeMinutes", "open", R"({"mode":"open","minutes":-5})", false, "off", "open", false, 0,
                  false, ""},
        StartCase{"WholeDay", "open", R"({"mode":"open","minutes":1440})", false, "off", "open", false, 1440, false,
                  ""},
        StartCase{"NotJson", "open", "{remember: yes", false, "off", "open", false, 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands at the settings file's path: only a regular file, or a link to
// one, no larger than kMaxSettingsBytes, is read; anything else counts as no
// file, with a line in the log, and never holds up the start.
enum class SettingsKind { Regular, LinkToRegular, Fifo, LinkToDevZero, Folder, OverTheLimit };

struct OddSettingsCase {
  const char* name;
  SettingsKind kind;
  const char* why;  // the end of the log line; "" when the file is read
};

void PrintTo(const OddSettingsCase& c, std::ostream* os) { *os << c.name; }

class StartupOddSettingsTest : public ::testing::TestWithParam<OddSettingsCase> {};

// A remembered switch: read, it turns the Mac's hold on at start.
constexpr std::string_view kRememberedOn = R"({"remember":true,"on":true,"mode":"open")";

void putSettings(const SimMac& mac, SettingsKind kind) {
  const std::string path = mac.settingsFile();
  const std::string record = std::string(kRememberedOn) + "}\n";
  fs::create_directories(mac.profileDir());
  switch (kind) {
    case SettingsKind::Regular: writeSettings(mac, record); break;
    case SettingsKind::LinkToRegular:
      std::ofstream(mac.dir() + "/elsewhere.json", std::ios::binary) << record;
      fs::create_symlink(mac.dir() + "/elsewhere.json", path);
      break;
    case SettingsKind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case SettingsKind::LinkToDevZero: fs::create_symlink("/dev/zero", path); break;
    case SettingsKind::Folder: fs::create_directories(path); break;
    case SettingsKind::OverTheLimit:
      // A record that would decode, padded to one byte past the limit.
      writeSettings(mac, std::string(kRememberedOn) + R"(,"pad":")" +
                             std::string(kMaxSettingsBytes - kRememberedOn.size() - 10, 'x') + "\"}\n");
      ASSERT_EQ(fs::file_size(path), kMaxSettingsBytes + 1);
      break;
  }
}

TEST_P(StartupOddSettingsTest, OnlyASmallRegularFileIsRead) {
  const OddSettingsCase& c = GetParam();
  const bool read = *c.why == '\0';
  SimMac mac;
  putSettings(mac, c.kind);
  Worker w(mac);
  // The start is not held up: the first state and a reply come at once.
  auto first = w.waitFor([](const Status&) { return true; });
  ASSERT_TRUE(first) << "no first state";
  EXPECT_EQ(first->on, read);
  EXPECT_EQ(first->remember, read);
  EXPECT_EQ(w.ok("status").phase, read ? "awake" : "off");
  const std::string line = "starting from the default settings: " + mac.settingsFile() + c.why;
  if (read) {
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.log().count("starting from the default settings"), 0u);
  } else {
    EXPECT_TRUE(w.log().waitForText(line)) << line;
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.log().count("starting from the default settings"), 1u);
  }
  mac.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StartupOddSettingsTest,
    ::testing::Values(OddSettingsCase{"Regular", SettingsKind::Regular, ""},
                      OddSettingsCase{"LinkToRegular", SettingsKind::LinkToRegular, ""},
                      OddSettingsCase{"Fifo", SettingsKind::Fifo, " is not a regular file"},
                      OddSettingsCase{"LinkToDevZero", SettingsKind::LinkToDevZero, " is not a regular file"},
                      OddSettingsCase{"Folder", SettingsKind::Folder, " is not a regular file"},
                      OddSettingsCase{"OverTheLimit", SettingsKind::OverTheLimit, " is larger than 65536 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests in order, and the settings file they leave.
struct SaveCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> requests;
  const char* phase;
  std::optional<std::string> file;  // nullopt: no file at all
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class StartupSaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(StartupSaveTest, SettingsFileHoldsTheChoices) {
  const SaveCase& c = GetParam();
  SimMac mac;
  Worker w(mac);
  Status last;
  for (const auto& [name, payload] : c.requests) last = w.ok(name, payload);
  EXPECT_EQ(last.phase, c.phase);
  if (c.file) {
    EXPECT_EQ(readText(mac.settingsFile()), *c.file);
    EXPECT_EQ(modeOf(mac.settingsFile()), 0644u);
  } else {
    EXPECT_FALSE(fileExists(mac.settingsFile()));
  }
  EXPECT_EQ(modeOf(mac.profileDir()), 0755u);
  EXPECT_FALSE(fileExists(mac.flagFile()));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StartupSaveTest,
    ::testing::Values(
        SaveCase{"TurnOn", {{"turnOn", ""}}, "awake", "{\"remember\":false,\"on\":true,\"mode\":\"open\"}\n"},
        SaveCase{"TurnOnAndOff",
                 {{"turnOn", ""}, {"turnOff", ""}},
                 "off",
                 "{\"remember\":false,\"on\":false,\"mode\":\"open\"}\n"},
        // While off, closed-lid mode is only recorded: no flag file, no start.
        SaveCase{"OptionsWhileOff",
                 {{"setOptions", R"({"mode":"closed","display":true,"minutes":90})"}},
                 "off",
                 "{\"remember\":false,\"on\":false,\"mode\":\"closed\",\"display\":true,\"minutes\":90}\n"},
        SaveCase{"Remember",
                 {{"remember", R"({"on":true})"}},
                 "off",
                 "{\"remember\":true,\"on\":false,\"mode\":\"open\"}\n"},
        SaveCase{"StatusAndTurnOffWhileOff", {{"status", ""}, {"turnOff", ""}}, "off", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTest, RememberReportsAFailedSave) {
  SimMac mac;
  fs::create_directories(mac.settingsFile());  // a folder where the file should be
  Worker w(mac);
  EXPECT_EQ(w.refused("remember", R"({"on":true})"),
            "The settings could not be saved: rename " + mac.settingsFile() + ": is a directory.");
  // The choice stays in the status all the same.
  Status st = w.ok("status");
  EXPECT_TRUE(st.remember);
  EXPECT_EQ(st.phase, "off");

  // Other saves only log their failure.
  st = w.ok("turnOn");
  EXPECT_TRUE(st.on);
  EXPECT_TRUE(w.log().waitForText("could not save the settings: rename " + mac.settingsFile() + ": is a directory"));
  EXPECT_EQ(w.finish(), 0);
  mac.expectNothingLeft();
}

TEST(StartupTest, RememberedSwitchRunsUntilTurnedOff) {
  TempDir dir;
  std::ofstream(dir.path() + "/settings.json") << R"({"remember":true,"on":true,"mode":"open","minutes":30})";
  LocalController c(dir.path());
  Status first = c.status();
  EXPECT_TRUE(first.on);
  EXPECT_EQ(first.phase, "awake");
  EXPECT_EQ(first.minutes, 30);  // kept for the next turnOn
  EXPECT_EQ(first.until, "");
  EXPECT_EQ(first.since, clockTime(c.clock().now()));
  EXPECT_EQ(c.clock().pending(), 1u);  // the guard's next look, and no timer
  c.clock().advance(std::chrono::hours(24));
  EXPECT_TRUE(c.status().on);
  EXPECT_EQ(c.ok("turnOff").phase, "off");
  EXPECT_EQ(c.ok("turnOn").until, clockTime(c.clock().now() + std::chrono::minutes(30)));
  c.ok("turnOff");
}

TEST(StartupTest, QuietWorkerLogsNothing) {
  SimMac mac;
  Worker w(mac, {"-quiet"});
  w.ok("turnOn");
  w.ok("turnOff");
  EXPECT_EQ(w.finish(), 0);
  EXPECT_TRUE(w.log().all().empty());
}

}  // namespace
}  // namespace zuvo
