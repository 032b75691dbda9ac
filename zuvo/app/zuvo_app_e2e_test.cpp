// The whole app end to end, off screen, on a simulated Mac of its own: the
// steps player, or a command on the app's channel, drives the worker through
// the app, as the panel would, and the test acts on the Mac (its lid, the password prompt) and on the app (a
// second copy, SIGTERM) as a person and the system would.

#include <signal.h>

#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halvo/testing/qt/channel_client.hpp"
#include "halvo/wire/json.hpp"
#include "zuvo/app/login_item_entry.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {
namespace {

std::string handOverLine(pid_t pid) {
  return fmt::format("halvo: this application is already running (pid {}); showing that copy and quitting this one.",
                     pid);
}

// One copy of the app on `mac`, with the Mac's private home; with steps, it
// plays them and writes its result file.
class App {
 public:
  explicit App(const SimMac& mac, const std::string& steps = "", const std::string& program = ZUVO_APP)
      : result_(mac.dir() + "/result-" + std::to_string(++runs_) + ".json"),
        proc_(program, {}, mac.env(environment(mac, steps))) {}

  // The result file's "ok" once it is written; nullopt when it never is.
  std::optional<bool> ok() {
    std::optional<bool> found;
    eventually([&] {
      if (!fileExists(result_)) return false;
      auto result = halvo::json::parse(readText(result_));
      if (!result) return false;
      for (const auto& [key, value] : result->members)
        if (key == "ok") found = value.boolean;
      return true;
    }, 3 * kPatience);
    if (found != true) ADD_FAILURE() << readText(result_) << "\n" << fmt::format("{}", fmt::join(proc_.err.all(), "\n"));
    return found;
  }
  bool says(std::string_view line) { return proc_.out.waitForText(line); }
  // The steps player reports each step on standard error.
  bool reports(std::string_view text) { return proc_.err.waitForText(text); }
  std::size_t countSaid(std::string_view line) { return proc_.out.count(line); }
  // Ends the app as the system does, and gives its exit code.
  int terminate() {
    proc_.child().kill(SIGTERM);
    return proc_.waitExit(kPatience);
  }
  int waitExit() { return proc_.waitExit(kPatience); }
  pid_t pid() const { return proc_.pid(); }
  LineCollector& out() { return proc_.out; }

 private:
  std::vector<std::string> environment(const SimMac& mac, const std::string& steps) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HALVO_SERVE="};
    if (!steps.empty()) {
      const std::string file = mac.dir() + "/steps-" + std::to_string(runs_ + 1) + ".json";
      std::ofstream(file) << steps;
      env.push_back("HALVO_TEST=" + file);
      env.push_back("HALVO_TEST_RESULT=" + result_);
    }
    return env;
  }

  static inline int runs_ = 0;
  std::string result_;
  WorkerProcess proc_;
};

// After the app has ended, nothing of its worker is left: no worker, no
// helper, no stand-in, and no caffeinate holding the Mac.
void expectAllEnded(const SimMac& mac) {
  mac.expectNothingLeft();
  EXPECT_TRUE(mac.state().assertions.empty());
  EXPECT_FALSE(mac.state().sleepDisabled);
}

TEST(ZuvoAppEndToEndTest, TurnedOnItIsAwakeAndTheIconIsFilledUntilSigterm) {
  SimMac mac;
  App app(mac, R"({"steps":[
    {"wait":{"path":"phase","is":"off"}},
    {"call":"setOptions","with":{"mode":"open","display":false,"minutes":60}},
    {"wait":{"path":"minutes","is":60}},
    {"call":"turnOn"},
    {"wait":{"path":"phase","is":"awake"}},
    {"wait":{"path":"until","not":""}}]})");
  EXPECT_TRUE(app.says("zuvo: icon cup.and.saucer"));
  ASSERT_EQ(app.ok(), true);
  EXPECT_TRUE(app.says("zuvo: icon cup.and.saucer.fill"));
  EXPECT_EQ(mac.holding(1).size(), 1u);
  // The app shows no HTML, so it carries no web engine.
  EXPECT_EQ(readText(fmt::format("/proc/{}/maps", app.pid())).find("WebEngine"), std::string::npos);
  EXPECT_EQ(app.terminate(), 0);
  expectAllEnded(mac);
}

// The icons the app has shown, in order.
std::vector<std::string> iconsShown(App& app) {
  std::vector<std::string> icons;
  for (const std::string& line : app.out().all())
    if (line.starts_with("zuvo: icon ")) icons.push_back(line.substr(std::string_view("zuvo: icon ").size()));
  return icons;
}

// Remembered on, the worker turns on again when it is restarted; while no
// worker runs, the icon says so with its outline.
TEST(ZuvoAppEndToEndTest, AKilledWorkerShowsAsOffUntilTheRestartedOneHoldsTheMacAgain) {
  SimMac mac;
  App app(mac, R"({"steps":[
    {"wait":{"path":"phase","is":"off"}},
    {"call":"remember","with":{"on":true}},
    {"wait":{"path":"remember","is":true}},
    {"call":"turnOn"},
    {"wait":{"path":"phase","is":"awake"}}]})");
  ASSERT_EQ(app.ok(), true);
  ASSERT_TRUE(app.says("zuvo: icon cup.and.saucer.fill"));
  const pid_t worker = static_cast<pid_t>(mac.holding(1).at(0).watch);
  ASSERT_EQ(::kill(worker, SIGKILL), 0);

  // The restarted worker holds the Mac with a caffeinate of its own.
  ASSERT_TRUE(eventually([&] {
    const auto held = mac.state().assertions;
    return held.size() == 1 && held[0].watch != worker;
  }));
  const std::vector<std::string> filledAgain = {"cup.and.saucer", "cup.and.saucer.fill", "cup.and.saucer",
                                                "cup.and.saucer.fill"};
  EXPECT_TRUE(eventually([&] { return iconsShown(app) == filledAgain; }))
      << fmt::format("{}", fmt::join(iconsShown(app), ", "));
  EXPECT_EQ(app.terminate(), 0);
  expectAllEnded(mac);
}

// Closed-lid mode needs the sudo rule, installed once through the
// administrator's prompt, which the simulated Mac answers.
TEST(ZuvoAppEndToEndTest, ClosedLidModeWithThePromptAnsweredOrCancelled) {
  struct Case {
    const char* prompt;
    const char* steps;
    bool closeTheLid;
  };
  const Case cases[] = {
      {"give", R"({"steps":[
        {"call":"setOptions","with":{"mode":"closed","display":false,"minutes":0}},
        {"call":"turnOn"},
        {"wait":{"path":"ruleInstalled","is":true}},
        {"wait":{"path":"phase","is":"open"}},
        {"wait":{"path":"phase","is":"closed"}}]})",
       true},
      {"cancel", R"({"steps":[
        {"call":"setOptions","with":{"mode":"closed","display":false,"minutes":0}},
        {"call":"turnOn"},
        {"wait":{"path":"problem","is":"The administrator's password was not given."}},
        {"wait":{"path":"on","is":false}}]})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    SimMac mac;
    mac.prompt(c.prompt);
    App app(mac, c.steps);
    if (c.closeTheLid) {
      // The lid closes once the app has seen the helper keep sleep disabled
      // (phase "open"); closed any earlier, the helper would give the setting
      // back before the worker has seen it taken.
      ASSERT_TRUE(app.reports(R"(wait until phase is "open": ok)"));
      mac.lid("close");
    }
    ASSERT_EQ(app.ok(), true);
    EXPECT_EQ(app.terminate(), 0);
    expectAllEnded(mac);
  }
}

TEST(ZuvoAppEndToEndTest, ASecondCopyHandsOverToTheFirstWhichShowsItsPanel) {
  SimMac mac;
  App first(mac, R"({"steps":[{"wait":{"path":"phase","is":"off"}}]})");
  ASSERT_EQ(first.ok(), true);
  ASSERT_TRUE(first.says("zuvo: panel shown"));
  const std::size_t shown = first.countSaid("zuvo: panel shown");

  App second(mac);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.out().all(), std::vector<std::string>{handOverLine(first.pid())})
      << "the second copy makes nothing: no worker installed, no icon";
  EXPECT_TRUE(eventually([&] { return first.countSaid("zuvo: panel shown") == shown + 1; }));
  EXPECT_EQ(first.terminate(), 0);
  expectAllEnded(mac);
}

// Installed as a user installs it, the app runs from its own folders: the
// program finds libhalvo in lib and its worker in libexec/zuvo, and the
// desktop's menu finds its entry and icon.
TEST(ZuvoAppEndToEndTest, TheInstalledAppRunsFromItsOwnFolders) {
  SimMac mac;
  // A prefix whose bin is on no PATH, with a space the menu entry must quote.
  const std::string prefix = mac.dir() + "/installed here";
  WorkerProcess install(ZUVO_CMAKE, {"--install", ZUVO_BUILD_DIR, "--prefix", prefix}, {});
  ASSERT_EQ(install.waitExit(kPatience), 0) << fmt::format("{}", fmt::join(install.err.all(), "\n"));
  for (const char* file : {"bin/zuvo", "libexec/zuvo/zuvo-worker", "lib/libhalvo.so",
                           "share/applications/zuvo.desktop", "share/icons/hicolor/scalable/apps/zuvo.svg"})
    EXPECT_TRUE(fileExists(prefix + "/" + file)) << file;
  const std::string entry = readText(prefix + "/share/applications/zuvo.desktop");
  EXPECT_TRUE(app::autostart::opens(QString::fromStdString(entry), QString::fromStdString(prefix + "/bin/zuvo")))
      << entry;
  EXPECT_NE(entry.find("\nIcon=zuvo\n"), std::string::npos) << entry;

  App app(mac, R"({"steps":[
    {"call":"turnOn"},
    {"wait":{"path":"phase","is":"awake"}}]})",
          prefix + "/bin/zuvo");
  ASSERT_EQ(app.ok(), true);
  EXPECT_EQ(mac.holding(1).size(), 1u);
  EXPECT_EQ(app.terminate(), 0);
  expectAllEnded(mac);
}

// The socket the running app listens on for its commands, somewhere in the
// Mac's private home; empty until there is one.
QString commandSocket(const SimMac& mac) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(mac.dir()))
    if (e.path().extension() == ".sock") return QString::fromStdString(e.path().string());
  return {};
}

// A command's requests go through the running app to its one worker.
TEST(ZuvoAppEndToEndTest, CommandsReachTheWorkerThroughTheApp) {
  SimMac mac;
  App app(mac);
  ASSERT_TRUE(app.says("zuvo: icon cup.and.saucer"));
  ASSERT_TRUE(eventually([&] { return !commandSocket(mac).isEmpty(); }));
  halvo::testing::ChannelClient command(commandSocket(mac));
  ASSERT_TRUE(command.connected());
  EXPECT_EQ(command.ask(1, "status")->value("status").toObject().value("phase"), "off");
  const auto on = command.ask(2, "turnOn");
  ASSERT_TRUE(on && on->value("ok").toBool()) << (on ? on->value("error").toString().toStdString() : "");
  EXPECT_TRUE(app.says("zuvo: icon cup.and.saucer.fill"));
  EXPECT_EQ(mac.holding(1).size(), 1u);
  EXPECT_TRUE(command.ask(3, "show")->value("ok").toBool());
  EXPECT_TRUE(app.says("zuvo: panel shown"));
  EXPECT_EQ(command.ask(4, "turnOff")->value("status").toObject().value("on"), false);
  EXPECT_EQ(app.terminate(), 0);
  EXPECT_TRUE(command.closedByPeer());
  expectAllEnded(mac);
}

// Quitting the app ends the holds of its commands: each is told why before
// its connection closes, and nothing holds the Mac afterwards.
TEST(ZuvoAppEndToEndTest, QuittingTheAppEndsTheHoldsOfItsCommands) {
  SimMac mac;
  App app(mac);
  ASSERT_TRUE(eventually([&] { return !commandSocket(mac).isEmpty(); }));
  halvo::testing::ChannelClient command(commandSocket(mac));
  ASSERT_TRUE(command.connected());
  const auto held = command.ask(1, "hold", {{"kind", "command"}, {"description", "sleep 100"}, {"display", false}});
  ASSERT_TRUE(held && held->value("ok").toBool()) << (held ? held->value("error").toString().toStdString() : "");
  EXPECT_TRUE(app.says("zuvo: icon cup.and.saucer.fill"));
  EXPECT_EQ(mac.holding(1).size(), 1u);

  EXPECT_EQ(app.terminate(), 0);
  EXPECT_EQ(command.next(), (QJsonObject{{"event", "holdEnded"}, {"hold", held->value("hold")}, {"reason", "zuvo quit."}}));
  EXPECT_TRUE(command.closedByPeer());
  expectAllEnded(mac);
}

}  // namespace
}  // namespace zuvo::testing
