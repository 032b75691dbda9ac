// The signed self-update end to end, as a person meets it: release N
// installed with scripts/install-user into a HOME of the test's own, started
// from `current` with no HALVO_ variables (so its updater runs as a user's
// does) on an Xfce desktop of the test's own, Open at login turned on in its
// panel, and the check started from the panel's "Check for Updates…". Every
// click is a real one, on the tray icon found in a picture of the strip and
// on controls found by what they say through the accessibility bus, as a
// screen reader finds them. The releases N and N+1 and their feeds
// (ZuvoUpdateReleasesMade) are served by python3's http.server on 127.0.0.1
// alone, on the port both releases were built to ask. Pictures of the
// dialogs are saved beside the test's files, and also into $ZUVO_SCREENSHOTS
// when that is set.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "halvo/base/desktop_entry.hpp"
#include "zuvo/app/testing/desktop.hpp"
#include "zuvo/app/testing/screen_reader.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kWork = ZUVO_UPDATE_WORK;
const std::string kVersion = ZUVO_RELEASE_VERSION;
const std::string kNext = ZUVO_NEXT_VERSION;
const std::string kRelabelled = ZUVO_RELABELLED_VERSION;

const QString kCheck = QStringLiteral("Check for Updates…");
const QString kOpenAtLogin = QStringLiteral("Open at login");

// What the app says once its icon is in Xfce's tray.
constexpr const char* kInTray = "zuvo: system tray (StatusNotifierItems): the panel drops down from the icon";

std::string said(WorkerProcess& app) { return fmt::format("the app said:\n{}", fmt::join(app.out.all(), "\n")); }

// The process ids of the programs running from below `root`, by the file
// each runs (/proc/PID/exe): every copy of the app of one installation.
std::vector<pid_t> copiesRunningFrom(const std::string& root) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe.starts_with(root + "/") && exe.ends_with("/bin/zuvo")) found.push_back(std::stoi(name));
  }
  return found;
}

// The release folder the program of a process runs from.
std::string releaseOf(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error).parent_path().parent_path();
}

// A copy of the app that another one started on its own (a restart into an
// update): this process is the subreaper of its children's children, so it
// becomes this one's parent. It is ended as the system ends it, and reaped,
// with the object.
class AdoptedCopy {
 public:
  explicit AdoptedCopy(pid_t pid) : pid_(pid) {}
  ~AdoptedCopy() {
    if (pid_ > 0) {
      EXPECT_EQ(end(), 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits for the end: the exit code, or -1.
  int end() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    pid_t reaped = 0;
    eventually([&] { return (reaped = ::waitpid(pid_, &status, WNOHANG)) != 0; });
    pid_ = 0;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

class ZuvoSelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy a restart starts is not the app's child: it becomes this
    // process's, to be reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(QDir().mkpath(served()));
    for (const std::string& version : {kVersion, kNext}) {
      const std::string archive = "zuvo-" + version + ".tar.gz";
      std::filesystem::create_symlink(kWork + "/dist/" + archive, served().toStdString() + "/" + archive);
    }
    serve(kVersion);
    std::ifstream portFile(kWork + "/port");
    std::string port;
    ASSERT_TRUE(std::getline(portFile, port)) << "no port in " << kWork;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty());
    server_ = std::make_unique<WorkerProcess>(
        python.toStdString(),
        std::vector<std::string>{"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 served().toStdString(), port},
        mac.env());
    ASSERT_TRUE(server_->out.waitForText("Serving HTTP on 127.0.0.1 port " + port))
        << fmt::format("{}", fmt::join(server_->err.all(), "\n"));

    desktop.startAccessibility();
    desktop.startXfce();
    auto installed = halvo::run({.path = ZUVO_SOURCE_DIR "/scripts/install-user",
                                 .args = {kWork + "/dist/zuvo-" + kVersion + ".tar.gz"},
                                 .env = appEnv()},
                                halvo::Collect::Separate);
    ASSERT_TRUE(installed.status) << installed.err;
  }

  // Where the feed and the archives are served from.
  QString served() const { return QString::fromStdString(mac.dir() + "/served"); }
  // Serves feeds/<name>.json as the feed, replacing the one served before in one step.
  void serve(const std::string& name) {
    const QString feed = served() + QStringLiteral("/feed.json");
    const QString next = feed + QStringLiteral(".next");
    QFile::remove(next);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kWork + "/feeds/" + name + ".json"), next));
    ASSERT_EQ(std::rename(next.toLocal8Bit().constData(), feed.toLocal8Bit().constData()), 0);
  }

  // The desktop's environment with nothing of halvo's nor of the simulated
  // Mac: the app runs as a user's does.
  std::vector<std::string> appEnv() const {
    std::vector<std::string> env = desktop.env();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("HALVO_") || e.starts_with("ZUVO_"); });
    return env;
  }
  std::string home() const { return mac.dir() + "/home"; }
  std::string root() const { return home() + "/.local/opt/zuvo"; }
  std::string program() const { return root() + "/current/bin/zuvo"; }
  std::string releaseN() const { return root() + "/release-" + kVersion; }

  // The entries of the installation's folder.
  QStringList installed() const {
    return QDir(QString::fromStdString(root())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                          QDir::Name);
  }
  std::string current() const { return std::filesystem::canonical(root() + "/current"); }
  // The downloads the updater keeps meanwhile.
  QStringList downloads() const {
    return QDir(QString::fromStdString(home() + "/cache/zuvo-updates")).entryList(QDir::Files | QDir::Hidden);
  }

  // The Exec of the autostart entry, as a desktop reads it.
  std::optional<std::vector<std::string>> loginEntry() const {
    std::ifstream in(home() + "/config/autostart/zuvo.desktop");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Exec=")) return halvo::desktop_entry::execArguments(line.substr(5));
    return std::nullopt;
  }

  // Clicks the app's icon on the strip unless the panel is open already, and
  // gives the panel's "Check for Updates…" once a check can start.
  std::optional<Control> openPanel(const std::string& name) {
    const std::optional<QRect> icon = desktop.iconOnStrip(mac.dir() + "/" + name);
    if (!icon) return std::nullopt;
    if (!reader.find(QStringLiteral("push button"), kCheck, 0ms)) desktop.click(icon->center());
    auto check = reader.findWhen(QStringLiteral("push button"), kCheck, [](const Control& c) { return c.enabled(); });
    EXPECT_TRUE(check) << "the panel showed no " << kCheck.toStdString() << " that can start; " << shown();
    return check;
  }

  // What the screen reader finds, for a failure's message.
  std::string shown() {
    std::string out = "the screen reader found:";
    for (const Control& c : reader.controls())
      out += fmt::format("\n  {} \"{}\" at {},{} {}x{}, states {:#x}", c.role.toStdString(), c.name.toStdString(),
                         c.place.x(), c.place.y(), c.place.width(), c.place.height(), c.states);
    return out;
  }

  // Clicks a dialog's button once the dialog says `headline`; what it said
  // (its labels) before, with a picture of the screen saved as `name`.
  QStringList answer(const QString& headline, const QString& button, const std::string& name) {
    const std::optional<Control> title = reader.find(QStringLiteral("label"), headline);
    EXPECT_TRUE(title) << "no dialog said " << headline.toStdString() << "; " << shown();
    const std::optional<Control> press = reader.find(QStringLiteral("push button"), button);
    EXPECT_TRUE(press) << "the dialog has no " << button.toStdString() << "; " << shown();
    const QStringList labels = reader.labels();
    if (title) picture(*title, name);
    if (press) desktop.click(press->centre());
    return labels;
  }

  // A picture of the screen once `shown` is drawn (its middle line no longer
  // a window's unpainted black), saved as `name`.
  void picture(const Control& shown, const std::string& name) {
    const std::string file = mac.dir() + "/" + name;
    desktop.screen(file, [at = shown.place](const QImage& shot) {
      for (int x = at.left(); x <= at.right(); ++x)
        if (shot.pixelColor(x, at.center().y()) != QColor(Qt::black)) return true;
      return false;
    });
    keepPicture(file, name);
  }

  SimMac mac;
  Desktop desktop{mac};
  ScreenReader reader{desktop, QStringLiteral("zuvo")};
  std::unique_ptr<WorkerProcess> server_;
};

// A feed that offers N+1 as no copy may install it: the updater says why in
// the sentence of its dialog, and nothing is downloaded or installed.
TEST_F(ZuvoSelfUpdate, AnUpdateNotSignedAsOfferedIsRefusedWithASentence) {
  WorkerProcess app(program(), {}, appEnv());
  ASSERT_TRUE(app.out.waitForText(kInTray)) << said(app);
  struct Case {
    const char* feed;
    std::string sentence;
  };
  const Case cases[] = {
      {"relabelled", "Version " + kRelabelled + " in the list of updates is not signed with the app's key."},
      {"unsigned", "Entry 1 of the list of updates lacks \"signature\"."},
      {"stranger", "Version " + kNext + " in the list of updates is not signed with the app's key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    serve(c.feed);
    const std::optional<Control> check = openPanel(fmt::format("before-check-{}.png", c.feed));
    ASSERT_TRUE(check) << said(app);
    desktop.click(check->centre());
    const QStringList labels =
        answer(QStringLiteral("The update could not be checked"), QStringLiteral("OK"), fmt::format("{}.png", c.feed));
    EXPECT_TRUE(labels.contains(QString::fromStdString(c.sentence))) << labels.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(installed(), (QStringList{QStringLiteral("current"), QString::fromStdString("release-" + kVersion)}));
    EXPECT_EQ(current(), releaseN());
    EXPECT_EQ(downloads(), QStringList());
  }
  EXPECT_EQ(copiesRunningFrom(root()), std::vector{app.pid()});
  app.child().kill(SIGTERM);
  EXPECT_EQ(app.waitExit(), 0);
}

// N+1 offered: it is downloaded, verified and installed beside N, which
// stays while N runs; Restart Now starts N+1 through `current` as the one
// running copy, whose Open at login still reads as on, and a start of
// `current/bin/zuvo` hands over to it.
TEST_F(ZuvoSelfUpdate, TheAppUpdatesItselfAndRestartsIntoTheNewVersion) {
  WorkerProcess app(program(), {}, appEnv());
  ASSERT_TRUE(app.out.waitForText(kInTray)) << said(app);

  // Open at login, turned on as a person does.
  std::optional<Control> check = openPanel("panel-before.png");
  ASSERT_TRUE(check) << said(app);
  std::optional<Control> login = reader.find(QStringLiteral("check box"), kOpenAtLogin);
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->checked());
  desktop.click(login->centre());
  EXPECT_TRUE(reader.findWhen(QStringLiteral("check box"), kOpenAtLogin, [](const Control& c) { return c.checked(); }));
  EXPECT_EQ(loginEntry(), (std::vector<std::string>{program(), "--login"}));

  serve(kNext);
  const auto clicked = std::chrono::steady_clock::now();
  desktop.click(check->centre());
  const QStringList offer =
      answer(QStringLiteral("A new version is available"), QStringLiteral("Install"), "offer.png");
  EXPECT_TRUE(offer.contains(
      QString::fromStdString(fmt::format("Version {} is available; you have version {}. Install it now?", kNext, kVersion))))
      << offer.join(QLatin1Char('\n')).toStdString();

  const QString installedHeadline = QStringLiteral("The update is installed");
  ASSERT_TRUE(reader.find(QStringLiteral("label"), installedHeadline)) << said(app);
  // N+1 is current; N stays, as the app runs from it.
  const std::string next = current();
  EXPECT_TRUE(QFileInfo(QString::fromStdString(next)).fileName().startsWith(QString::fromStdString("release-" + kNext + "-")))
      << next;
  EXPECT_TRUE(std::filesystem::is_directory(releaseN()));
  EXPECT_EQ(installed().size(), 3) << installed().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(downloads(), QStringList());
  answer(installedHeadline, QStringLiteral("Restart Now"), "installed.png");

  // N ends, and N+1 runs in its place: one copy, from the new release.
  EXPECT_EQ(app.waitExit(), 0) << said(app);
  std::vector<pid_t> copies;
  ASSERT_TRUE(eventually([&] {
    copies = copiesRunningFrom(root());
    return copies.size() == 1 && releaseOf(copies.front()) == next;
  })) << copies.size() << " copies; " << said(app);
  AdoptedCopy successor(copies.front());
  auto version = halvo::run({.path = program(), .args = {"--version"}, .env = appEnv()}, halvo::Collect::Separate);
  EXPECT_EQ(version.out, "zuvo " + kNext + "\n") << "current is N+1";
  // It writes where N wrote.
  ASSERT_TRUE(eventually([&] { return app.out.count(kInTray) == 2; })) << said(app);
  const auto running = std::chrono::steady_clock::now();
  RecordProperty("update_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(running - clicked).count()));
  std::cout << "from the click on Check for Updates… to N+1 in the tray: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(running - clicked).count() << " ms\n";

  // Open at login still reads as on, and its entry starts current/bin/zuvo.
  ASSERT_TRUE(openPanel("panel-after.png")) << said(app);
  login = reader.find(QStringLiteral("check box"), kOpenAtLogin);
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->checked());
  picture(*login, "panel-after-restart.png");
  EXPECT_EQ(loginEntry(), (std::vector<std::string>{program(), "--login"}));

  // Started again, current/bin/zuvo hands over to the copy that runs.
  WorkerProcess again(program(), {}, appEnv());
  EXPECT_EQ(again.waitExit(), 0);
  EXPECT_EQ(again.out.next(),
            fmt::format("halvo: this application is already running (pid {}); showing that copy and quitting this one.",
                        successor.pid()));
  EXPECT_EQ(copiesRunningFrom(root()), std::vector{successor.pid()});
  EXPECT_TRUE(std::filesystem::is_directory(releaseN())) << "N's folder is kept";
  EXPECT_EQ(successor.end(), 0);
}

}  // namespace
}  // namespace zuvo::testing
