// The commands against a stand-in for the app: a real local socket, served on
// threads of this test, that answers the channel's lines as the app does and
// records what it was asked. The command under test is the real one, in this
// process or as the zuvo program.

#include "zuvo/app/cli/commands.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "halvo/client/installation.hpp"
#include "halvo/client/single_copy.hpp"
#include "halvo/testing/eventually.hpp"
#include "halvo/testing/scoped_env.hpp"
#include "halvo/testing/worker_process.hpp"
#include "zuvo/app/cli/channel.hpp"
#include "zuvo/app/cli/exit_code.hpp"

namespace zuvo::cli {
namespace {

using halvo::testing::eventually;
using halvo::testing::TempDir;
using halvo::json::Value;

// The text of a string member, or the raw JSON of another kind: true gives "true", 120 gives
// "120", an empty array "[]". A missing member gives an empty string, the same as a member that is
// an empty string.
std::string field(const Value& v, std::string_view key) {
  const Value* m = memberOf(v, key);
  return m ? (m->type == Value::Type::String ? m->text : m->raw) : std::string();
}

// The app's side of the channel, as far as the commands see it.
class AppDouble {
 public:
  struct Request {
    std::string name;
    std::string args;  // the JSON object, or empty
  };
  // Called when a hold is taken, on the connection's thread, with a writer
  // for further lines on that connection and the hold's id.
  using OnHold = std::function<void(const std::function<void(std::string_view)>& send, const std::string& hold)>;

  // The socket listens before the thread starts and before the constructor returns, so a command
  // run right afterwards can connect without waiting. The zeroed address and the copy of at most
  // size - 1 bytes keep the path terminated.
  explicit AppDouble(std::string path) : path_(std::move(path)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // A constructor cannot use the fatal assertions, which return from the function, so this
    // records a failure and goes on. The thread still starts, and ends when accept4 fails.
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0)
      ADD_FAILURE() << "cannot listen at " << path_ << ": " << std::strerror(errno);
    accepting_ = std::thread([this] { accept(); });
  }
  // The order matters: shutting down the listener wakes the blocked accept4, and once that thread
  // is joined no connection can be added. Shutting down the connections then makes their recv
  // return, so that their threads can be joined.
  ~AppDouble() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    accepting_.join();
    {
      // The lock ends with this block, since serve takes mu_ on its way out and joining its thread
      // with the lock held would deadlock.
      std::lock_guard lock(mu_);
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
    ::unlink(path_.c_str());
  }

  // Keyed by the request's name; a second sentence for the same name replaces the first. A refused
  // request is still recorded, but changes nothing in the state.
  void refuse(std::string request, std::string sentence) {
    std::lock_guard lock(mu_);
    refusals_[std::move(request)] = std::move(sentence);
  }
  // A hold some other command took, with the switch's own mode `mode`.
  void heldElsewhere(std::string mode) {
    std::lock_guard lock(mu_);
    // This id is on no connection's own list, so the end of a connection does not take it away.
    holds_.push_back("elsewhere");
    mode_ = std::move(mode);
  }
  void onHold(OnHold f) {
    std::lock_guard lock(mu_);
    onHold_ = std::move(f);
  }
  void setOn(bool on) {
    std::lock_guard lock(mu_);
    on_ = on;
  }

  // The names of the requests so far, and "closed" where a connection ended.
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const Request& r : requests_) names.push_back(r.name);
    return names;
  }
  // A copy, so that a test can read it while connection threads go on adding requests.
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t holds() {
    std::lock_guard lock(mu_);
    return holds_.size();
  }

 private:
  // Gives each connection its own thread, because a connection that keeps a hold stays open while
  // others may come. The descriptor and its thread are added under one lock, and a new thread that
  // needs mu_ waits until both are in place.
  void accept() {
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads lines from a byte stream: one recv may bring half a line or several, so bytes gather in
  // buffer and whole lines are cut from its front. `mine` collects the holds taken on this
  // connection, to be dropped when it ends.
  void serve(int fd) {
    std::string buffer;
    std::vector<std::string> mine;
    // MSG_NOSIGNAL keeps a command that has already hung up from ending the whole test process
    // with SIGPIPE.
    auto send = [fd](std::string_view line) {
      std::string l(line);
      l.push_back('\n');
      (void)::send(fd, l.data(), l.size(), MSG_NOSIGNAL);
    };
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      // The line is erased in the loop's last step, after it was answered, so buffer stays
      // unchanged while the message is in use.
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
        auto message = halvo::json::parse(std::string_view(buffer).substr(0, end));
        // A line that is not JSON fails the test and returns from serve, so this connection then
        // records no "closed".
        ASSERT_TRUE(message) << buffer;
        answer(*message, send, mine);
      }
    }
    // As the app does: a connection's holds end with it.
    std::lock_guard lock(mu_);
    // The holds go and "closed" is recorded under the same lock, so a test that has seen "closed"
    // can check holds() at once. A hold released earlier is still in `mine`; erasing it again
    // finds nothing.
    for (const std::string& h : mine) std::erase(holds_, h);
    requests_.push_back({"closed", ""});
  }

  // The caller must hold mu_. The switch and the holds are mixed as follows: off with one hold
  // gives phase "awake" and mode "open" even when mode_ is "closed"; once the switch is on, mode_
  // shows. "until" is filled only when the switch is on with minutes other than 0.
  std::string statusLocked() const {
    std::string holds;
    for (const std::string& h : holds_)
      holds += fmt::format(R"({}{{"id":"{}","kind":"command","description":"x","display":false,"since":"14:05"}})",
                           holds.empty() ? "" : ",", h);
    return fmt::format(
        R"({{"on":{},"phase":"{}","mode":"{}","display":{},"minutes":{},"until":"{}","problem":"","batteryFloor":20,"holds":[{}]}})",
        on_, on_ || !holds_.empty() ? "awake" : "off", !on_ && !holds_.empty() ? "open" : mode_, display_, minutes_, on_ && minutes_ ? "14:30" : "", holds);
  }

  // Records the request, then refuses it or changes the state, and replies with the same id. The
  // status in a reply is built after the change, so the reply to turnOn already says on.
  void answer(const Value& message, const std::function<void(std::string_view)>& send,
              std::vector<std::string>& mine) {
    const std::string id = field(message, "id");
    const std::string name = field(message, "request");
    const Value* args = memberOf(message, "args");
    OnHold onHold;
    std::string reply;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({name, args ? args->raw : ""});
      if (auto refused = refusals_.find(name); refused != refusals_.end()) {
        send(fmt::format(R"({{"id":{},"ok":false,"error":{}}})", id, halvo::json::quote(refused->second)));
        return;
      }
      std::string extra;
      if (name == "turnOn") on_ = true;
      else if (name == "turnOff") on_ = false;
      else if (name == "setOptions") {
        // Replaces all three options, so the request must carry each of them: std::stoi throws on
        // the empty string that a missing "minutes" would give.
        mode_ = field(*args, "mode");
        display_ = field(*args, "display") == "true";
        minutes_ = std::stoi(field(*args, "minutes"));
      } else if (name == "hold") {
        // Ids count up, h1, h2 and so on, and are not used again after a release.
        const std::string hold = fmt::format("h{}", ++taken_);
        holds_.push_back(hold);
        mine.push_back(hold);
        // The leading comma joins this to the status in the reply; for other requests `extra`
        // stays empty.
        extra = fmt::format(R"(,"hold":"{}")", hold);
        onHold = onHold_;
      } else if (name == "release") {
        std::erase(holds_, field(*args, "hold"));
      } else if (name != "status") {
        send(fmt::format(R"({{"id":{},"ok":false,"error":"zuvo does not know the request {}."}})", id, name));
        return;
      }
      reply = fmt::format(R"({{"id":{},"ok":true,"status":{}{}}})", id, statusLocked(), extra);
    }
    send(reply);
    // Called after the reply, so the command has the hold's id before an event can name it, and
    // outside the lock, so the callback may use this object's own methods without deadlock.
    if (onHold) onHold(send, mine.back());
  }

  std::string path_;
  halvo::UniqueFd listener_;
  std::thread accepting_;
  std::mutex mu_;
  std::list<std::thread> connections_;
  std::vector<int> open_;
  std::vector<Request> requests_;
  std::vector<std::string> holds_;
  std::map<std::string, std::string> refusals_;
  OnHold onHold_;
  int taken_ = 0;
  bool on_ = false;
  std::string mode_ = "open";
  bool display_ = false;
  int minutes_ = 0;
};

// What a command said.
class Said final : public Terminal {
 public:
  // Locked because a command may run on another thread than the one reading what it said, as in
  // the test of `wait` with two processes.
  void out(std::string_view text) override {
    std::lock_guard lock(mu_);
    out_ += text;
  }
  void err(std::string_view text) override {
    std::lock_guard lock(mu_);
    err_ += text;
  }
  std::string out() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string err() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  std::string out_;
  std::string err_;
};

// Runs commands inside the test process against a socket path in a temporary directory. Without an
// AppDouble in the test nothing listens there, which is how "zuvo is not running" is set up. The
// files made by touch are signals between the test and the shell scripts it starts.
class CommandsTest : public ::testing::Test {
 protected:
  int run(const std::vector<std::string_view>& args) { return runCommand(parseCommandLine(args), place_, said_); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.path() + "/" + name); }
  void touch(const std::string& name) const { std::ofstream(dir_.path() + "/" + name) << ""; }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

  // Must stay before place_, whose initializer uses its path.
  TempDir dir_;
  // A start path that starts nothing: no app comes.
  AppPlace place_{dir_.path() + "/app.sock", "/bin/true"};
  Said said_;
};

// Neither command starts the app. With --json the failure still goes to standard error as a
// sentence and standard output stays empty, so a reader of the JSON gets no half record.
TEST_F(CommandsTest, StatusAndOffWithoutAnAppSayItIsNotRunning) {
  for (const std::vector<std::string_view>& args : {std::vector<std::string_view>{"status"}, {"status", "--json"}, {"off"}}) {
    Said said;
    EXPECT_EQ(runCommand(parseCommandLine(args), place_, said), code(ExitCode::NotRunning));
    EXPECT_EQ(said.err(), "zuvo is not running.\n");
    EXPECT_EQ(said.out(), "");
  }
}

TEST_F(CommandsTest, StatusSaysALineOrTheRecordAsItCame) {
  AppDouble app(place_.socketPath);
  EXPECT_EQ(run({"status"}), 0);
  EXPECT_EQ(said_.out(), "Off.\n");
  Said json;
  EXPECT_EQ(runCommand(StatusCommand{Output::Json}, place_, json), 0);
  // The whole output must parse as one record, so nothing else may be printed with it.
  auto record = halvo::json::parse(json.out());
  ASSERT_TRUE(record) << json.out();
  EXPECT_EQ(field(*record, "batteryFloor"), "20");
  EXPECT_EQ(field(*record, "holds"), "[]");
}

TEST_F(CommandsTest, OnSendsTheFullOptionsWithOnlyTheGivenOnesChangedThenTurnsOn) {
  AppDouble app(place_.socketPath);
  EXPECT_EQ(run({"on", "--for", "2h", "--display"}), 0) << said_.err();
  // The command returns before the connection's thread has seen the end of the stream, so "closed"
  // may come a little later and has to be waited for.
  ASSERT_TRUE(eventually([&] { return app.names().size() == 4; }));
  const auto asked = app.requests();
  ASSERT_EQ(app.names(), (std::vector<std::string>{"status", "setOptions", "turnOn", "closed"}));
  // setOptions replaces the whole set, so the status is asked first: it gave mode open, display
  // false, minutes 0 and floor 20, and only display and minutes were changed by the arguments.
  EXPECT_EQ(asked[1].args, R"({"mode":"open","display":true,"minutes":120,"batteryFloor":20})");
  EXPECT_EQ(said_.out(), "On until 14:30, lid open only, display kept on.\n");

  // Nothing given: the switch only.
  Said again;
  EXPECT_EQ(runCommand(OnCommand{}, place_, again), 0);
  // Four entries from the first command plus "turnOn" and "closed": without options there is
  // nothing to merge, so no status is asked first.
  ASSERT_TRUE(eventually([&] { return app.names().size() == 6; }));
  EXPECT_EQ(app.names()[4], "turnOn");
}

// With only holds the status shows their mode, "open"; the switch's own,
// which the worker gives back as it goes on, is the one the options keep.
TEST_F(CommandsTest, OnBesideHoldsKeepsTheSwitchsOwnMode) {
  AppDouble app(place_.socketPath);
  app.heldElsewhere("closed");
  EXPECT_EQ(run({"on", "--for", "2h"}), 0) << said_.err();
  ASSERT_TRUE(eventually([&] { return app.names().size() == 4; }));
  // The first status says "open" because of the hold, although the switch's mode is "closed".
  // Sending the options then would overwrite it. After turnOn the reply shows "closed", and that
  // is what setOptions sends back.
  ASSERT_EQ(app.names(), (std::vector<std::string>{"status", "turnOn", "setOptions", "closed"}));
  EXPECT_EQ(app.requests()[2].args, R"({"mode":"closed","display":false,"minutes":120,"batteryFloor":20})");

  // A mode given is the one wanted, whatever the status shows.
  AppDouble other(place_.socketPath + "2");
  other.heldElsewhere("closed");
  Said said;
  EXPECT_EQ(runCommand(parseCommandLine(std::vector<std::string_view>{"on", "--lid-open"}), AppPlace{place_.socketPath + "2", "/bin/true"}, said), 0);
  ASSERT_TRUE(eventually([&] { return other.names().size() == 4; }));
  // With the mode given there is nothing to learn from turning on first, so the options go before
  // the switch, as in the case without holds.
  EXPECT_EQ(other.names(), (std::vector<std::string>{"status", "setOptions", "turnOn", "closed"}));
  EXPECT_EQ(other.requests()[1].args, R"({"mode":"open","display":false,"minutes":0,"batteryFloor":20})");
}

// The app's sentence must arrive on standard error word for word, with a line feed added and
// nothing on standard output.
TEST_F(CommandsTest, ARefusalIsSaidAsThePanelWouldAndExitsOne) {
  AppDouble app(place_.socketPath);
  app.refuse("turnOn", "The battery is at 5 %, which is at or below the 10 % chosen.");
  EXPECT_EQ(run({"on"}), code(ExitCode::Failed));
  EXPECT_EQ(said_.err(), "The battery is at 5 %, which is at or below the 10 % chosen.\n");
  EXPECT_EQ(said_.out(), "");
}

TEST_F(CommandsTest, OnWithoutAnAppThatComesFailsAfterWaitingForIt) {
  // With this set the command tries to start the app instead of giving up for want of a display.
  // /bin/true ends without listening, so the wait runs its full 5 seconds.
  halvo::testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  EXPECT_EQ(run({"on"}), code(ExitCode::Failed));
  EXPECT_EQ(said_.err(), "zuvo did not start within 5 seconds.\n");
}

TEST_F(CommandsTest, OnWithoutAnAppOrADisplayToStartItOnSaysSo) {
  // All three are cleared, since the session that runs the tests may have them set, and the
  // command would then try a start.
  halvo::testing::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt), x("DISPLAY", std::nullopt),
      wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(run({"on"}), code(ExitCode::Failed));
  EXPECT_EQ(said_.err(),
            "zuvo is not running, and it cannot start here: this session has no graphical display (DISPLAY and "
            "WAYLAND_DISPLAY are unset).\n");
}

TEST_F(CommandsTest, RunHoldsBeforeTheCommandStartsAndReleasesAfterItEndsWithItsStatus) {
  AppDouble app(place_.socketPath);
  app.onHold([&](const auto&, const std::string&) { touch("held"); });
  // The command sees the hold, or exits 9.
  const std::string script = fmt::format("test -e {} || exit 9; exit 7", file("held"));
  EXPECT_EQ(run({"run", "--", "sh", "-c", script}), 7) << said_.err();
  // The hold is given back by a request of its own before the connection closes, not just dropped
  // with it.
  EXPECT_TRUE(eventually([&] { return app.names() == std::vector<std::string>{"hold", "release", "closed"}; }));
  auto args = halvo::json::parse(app.requests()[0].args);
  ASSERT_TRUE(args);
  EXPECT_EQ(field(*args, "kind"), "command");
  // The description is the command line as a shell would take it, with the script in quotes, cut
  // to its first 60 characters.
  EXPECT_EQ(field(*args, "description"), fmt::format("sh -c '{}'", script).substr(0, 60));
  EXPECT_EQ(field(*args, "display"), "false");
  EXPECT_EQ(app.holds(), 0u);
}

TEST_F(CommandsTest, RunExitsWithTheSignalThatEndedItsCommandAs128PlusN) {
  AppDouble app(place_.socketPath);
  // `$$` is the shell's own process id, so the shell ends itself by SIGTERM, number 15, and the
  // expected status is 143.
  EXPECT_EQ(run({"run", "--display", "sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
  EXPECT_EQ(field(*halvo::json::parse(app.requests()[0].args), "display"), "true");
}

TEST_F(CommandsTest, RunOfACommandThatIsNowhereTakesNoHold) {
  AppDouble app(place_.socketPath);
  EXPECT_EQ(run({"run", "--", "zuvo-no-such-command"}), 127);
  EXPECT_EQ(said_.err(), "zuvo run cannot find the command zuvo-no-such-command.\n");
  // The command is looked up before the app is asked, so there is not even a hold that was
  // released again.
  EXPECT_TRUE(app.names().empty());
}

TEST_F(CommandsTest, AHoldTheAppEndsLetsTheCommandFinishAndThenExitsOne) {
  AppDouble app(place_.socketPath);
  // The event goes out before the file appears, and the script loops until it sees the file, so
  // the command is still running when its hold is ended.
  app.onHold([&](const auto& send, const std::string& hold) {
    send(fmt::format(R"({{"event":"holdEnded","hold":"{}","reason":"zuvo quit."}})", hold));
    touch("ended");
  });
  const std::string script =
      fmt::format("while ! test -e {}; do sleep 0.01; done; touch {}; exit 0", file("ended"), file("finished"));
  // The script itself exits 0, but the lost hold makes the result a failure. The file "finished"
  // shows that the script was left to run to its end.
  EXPECT_EQ(run({"run", "--", "sh", "-c", script}), code(ExitCode::Failed));
  EXPECT_TRUE(exists("finished"));
  EXPECT_EQ(said_.err(), "zuvo quit.\n");
}

// Two processes of this test, each ending when its file appears.
class Sleeper {
 public:
  explicit Sleeper(const std::string& file) {
    halvo::SpawnOptions o;
    o.path = "/bin/sh";
    o.args = {"-c", fmt::format("while ! test -e {}; do sleep 0.01; done", file)};
    child_.emplace(std::move(*halvo::Child::spawn(o)));
  }
  pid_t pid() const { return child_->pid(); }
  // Also collects the ended child. Until then it remains as a zombie, and its process id still
  // exists.
  void waitEnd() { (void)child_->wait(); }

 private:
  std::optional<halvo::Child> child_;
};

TEST_F(CommandsTest, WaitHoldsUntilTheLastOfItsProcessesHasEnded) {
  AppDouble app(place_.socketPath);
  Sleeper first(file("first")), second(file("second"));
  const std::string a = std::to_string(first.pid()), b = std::to_string(second.pid());
  std::atomic<int> exit = -1;
  std::thread waiting([&] { exit = run({"wait", a, b}); });
  // The hold is the sign that `wait` has accepted both ids, so the processes may be ended from
  // here on.
  ASSERT_TRUE(eventually([&] { return app.holds() == 1; }));
  EXPECT_EQ(field(*halvo::json::parse(app.requests()[0].args), "description"), "processes " + a + ", " + b);
  touch("first");
  first.waitEnd();
  EXPECT_EQ(app.holds(), 1u);
  touch("second");
  waiting.join();
  EXPECT_EQ(exit, 0) << said_.err();
  EXPECT_TRUE(eventually([&] { return app.names() == std::vector<std::string>{"hold", "release", "closed"}; }));
  // Collected only after `wait` has returned, so `wait` must notice the end of a process that is
  // still a zombie; waiting for its id to vanish would hang at the join above.
  second.waitEnd();
}

TEST_F(CommandsTest, WaitForAProcessThatDoesNotExistFailsAndHoldsNothing) {
  AppDouble app(place_.socketPath);
  pid_t gone;
  {
    Sleeper s(file("gone"));
    gone = s.pid();
    touch("gone");
    // After this the child has been collected, so its id no longer names the process.
    s.waitEnd();
  }
  EXPECT_EQ(run({"wait", std::to_string(gone)}), code(ExitCode::Failed));
  EXPECT_EQ(said_.err(), fmt::format("There is no process {}.\n", gone));
  EXPECT_TRUE(app.names().empty());
}

// The zuvo program itself, run as a command, finds the app where the app of
// its installation listens.
class ProgramTest : public ::testing::Test {
 protected:
  // Builds the path from the start path of the installation that ZUVO_APP belongs to, so the
  // double listens where the program looks. This process gets the runtime directory through
  // runtimeEnv_ and the child gets the same one through env(), which keeps the two paths equal.
  std::string socketPath() const {
    const QString key = HalvoInstallation::ofProgram(QStringLiteral(ZUVO_APP)).startPath();
    return QFile::encodeName(HalvoSingleCopy::socketPath(QStringLiteral("halvo.reopen.") + key)).toStdString();
  }
  std::vector<std::string> env() const { return halvo::testing::childEnv(home_.path(), {"XDG_RUNTIME_DIR=" + runtime_.path()}); }

  TempDir home_;
  TempDir runtime_;
  halvo::testing::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path()};
};

TEST_F(ProgramTest, SignalsSentToRunReachItsCommand) {
  AppDouble app(socketPath());
  const std::string started = home_.path() + "/started";
  halvo::testing::WorkerProcess run(
      ZUVO_APP, {"run", "--", "sh", "-c", fmt::format("trap 'exit 9' TERM; touch {}; while :; do sleep 0.01; done", started)},
      env());
  // The script touches the file after setting its trap, so a signal sent once the file exists
  // cannot come too early.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
  EXPECT_EQ(app.holds(), 1u);
  run.child().kill(SIGTERM);
  // SIGTERM goes to the zuvo process alone, and 9 comes only from the shell's trap, so this status
  // shows both that the signal was passed on and that the command's status came back.
  EXPECT_EQ(run.waitExit(), 9);
  // Checked without waiting: the hold must be gone by the time the program has exited.
  EXPECT_EQ(app.holds(), 0u);
}

TEST_F(ProgramTest, StatusNeedsNoDisplay) {
  AppDouble app(socketPath());
  halvo::testing::WorkerProcess status(ZUVO_APP, {"status"}, env());
  EXPECT_EQ(status.waitExit(), 0);
  // The double starts with the switch off and no holds, which the status sentence gives as "Off."
  EXPECT_TRUE(status.out.waitForText("Off."));
}

}  // namespace
}  // namespace zuvo::cli
