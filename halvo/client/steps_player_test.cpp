// The steps player: its value helpers as tables, and whole runs against the
// real bridge and the test worker, whose state is {"text": ..., "count": ...}.

#include "halvo/client/steps_player.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "halvo/testing/stranger.hpp"

namespace {

using halvo::testing::qtEventually;
using Quoting = HalvoTest::Quoting;

// Text that does not parse fails the test here and yields null, so the remaining rows of a table
// still run. It uses EXPECT because a fatal ASSERT cannot stand in a function that returns a
// value.
QJsonValue json(const char* text) {
  auto value = parseJson(QByteArrayView(text));
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(QJsonValue());
}

// QJsonObject keeps its keys sorted, so the expected texts must list keys in that order, whatever
// order the input had: "cafe" comes before "list".
std::string shown(const QJsonValue& value) { return compactJson(value).toStdString(); }

// A file that cannot be opened reads as empty, the same as an empty one, so a check for particular
// contents fails in both cases.
QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Writes a file only its owner can change, whatever the umask: the kind of
// steps file the player plays.
void writeText(const QString& path, const QByteArray& text) {
  // SetUp makes only cache, config and tmp, so folders such as "files" and "out" come into being
  // here.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failed ASSERT in a helper leaves only the helper. The test is marked as failed, but its body
  // goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(text), text.size());
  // With a umask of 002 a new file would be 0664, and the player would refuse it as one the group
  // can change. Setting 0600 explicitly keeps the tests independent of the umask.
  ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

TEST(StepsValuesTest, PathsLeadIntoObjectsListsAndCounts) {
  const QJsonValue state =
      json(R"({"list":[1,"two",{"k":3}],"name":"héllo","cafe":"cafe\u0301","obj":{"a":1,"#":9},"n":5,"t":true,"z":null})");
  struct Case {
    const char* path;
    const char* want;
  };
  // Rows worth keeping: "list" has three items, so -3 is the first and -4 leads nowhere. Empty
  // parts of a path are skipped, as in "list..1" and ".obj.a.". "obj.#" gives the count 2, not the
  // 9 stored under "#". "cafe.#" gives 4, though the text has five code points, because the accent
  // does not count by itself.
  const std::vector<Case> cases = {
      {"", "{\"cafe\":\"cafe\u0301\"," R"("list":[1,"two",{"k":3}],"n":5,"name":"héllo","obj":{"#":9,"a":1},"t":true,"z":null})"},
      {"list.#", "3"},
      {"list.-1", R"({"k":3})"},
      {"list.-1.k", "3"},
      {"list.7", "null"},
      {"list.0", "1"},
      {"list.+1", R"("two")"},
      {"list.-3", "1"},
      {"list.-4", "null"},
      {"list.x", "null"},
      {"list.1x", "null"},
      {"list.-", "null"},
      {"list..1", R"("two")"},
      {".obj.a.", "1"},
      {"obj.#", "2"},
      {"name.#", "5"},
      {"cafe.#", "4"},
      {"n.#", "null"},
      {"n.x", "null"},
      {"t.x", "null"},
      {"z.x", "null"},
      {"missing", "null"},
      {"missing.deeper", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(HalvoTest::at(state, QString::fromUtf8(c.path))), c.want) << c.path;
  }
}

TEST(StepsValuesTest, ConditionsHoldByTheFirstTestTheyHold) {
  const QJsonValue state = json(R"({"on":true,"n":2,"list":[1,"a",{"x":1}],"obj":{"k":0},"text":"keep awake"})");
  struct Case {
    const char* condition;
    bool holds;
  };
  // Two rows fix the precedence. With "is":true and "not":true on a true value, "is" decides and
  // the condition holds, although "not" alone would fail. With "at_least":"1", which is no number,
  // the test passes on to "contains", which holds; without a "contains" to pass on to, the
  // condition fails. A missing path reads as null, so it satisfies "is":null.
  const std::vector<Case> cases = {
      {R"({"path":"on","is":true})", true},
      {R"({"path":"on","is":false})", false},
      {R"({"path":"n","is":2.0})", true},
      {R"({"path":"obj","is":{"k":0}})", true},
      {R"({"path":"list","is":[1,"a",{"x":1}]})", true},
      {R"({"path":"missing","is":null})", true},
      {R"({"path":"on","not":false})", true},
      {R"({"path":"on","not":true})", false},
      {R"({"path":"on","is":true,"not":true})", true},
      {R"({"path":"n","at_least":2})", true},
      {R"({"path":"n","at_least":2.5})", false},
      {R"({"path":"text","at_least":1})", false},
      {R"({"path":"n","at_least":"1"})", false},
      {R"({"path":"text","at_least":"1","contains":"awake"})", true},
      {R"({"path":"obj","contains":"k"})", true},
      {R"({"path":"obj","contains":"x"})", false},
      {R"({"path":"list","contains":{"x":1}})", true},
      {R"({"path":"list","contains":"b"})", false},
      {R"({"path":"text","contains":"awake"})", true},
      {R"({"path":"text","contains":"asleep"})", false},
      {R"({"path":"n","contains":2})", false},
      {R"({"is":true})", false},
      {R"({"path":1,"is":true})", false},
      {R"({"path":"on"})", false},
      {R"("on")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HalvoTest::holds(state, json(c.condition)), c.holds) << c.condition;
}

TEST(StepsValuesTest, TextsShowWholeNumbersAsIntegersAndQuoteTextsWhenAsked) {
  struct Case {
    const char* value;
    Quoting quoting;
    const char* want;
  };
  // JSON numbers are doubles, so 60.0 and 60 are the same value and both show as 60. 1e300 is
  // whole too, but beyond any integer type, so it keeps its exponent form.
  const std::vector<Case> cases = {
      {"60", Quoting::Quoted, "60"},
      {"60.0", Quoting::Unquoted, "60"},
      {"-3", Quoting::Quoted, "-3"},
      {"1.5", Quoting::Quoted, "1.5"},
      {"1e300", Quoting::Quoted, "1e+300"},
      {R"("on")", Quoting::Unquoted, "on"},
      {R"("on")", Quoting::Quoted, R"("on")"},
      {R"("say \"hi\"")", Quoting::Quoted, R"("say \"hi\"")"},
      {"false", Quoting::Unquoted, "false"},
      {"null", Quoting::Quoted, "null"},
      {R"({"a":[1,"b"]})", Quoting::Unquoted, R"({"a":[1,"b"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(HalvoTest::text(json(c.value), c.quoting).toStdString(), c.want) << c.value;
}

TEST(StepsValuesTest, PlaceholdersAreFilledInEveryTextButKeys) {
  const HalvoTest::Placeholders placeholders{"/scratch", "/files"};
  struct Case {
    const char* step;
    const char* want;
  };
  // The row with "{tmp}" as both key and list item shows the rule: the key stays and the item is
  // replaced. Unknown names in braces stay as written.
  const std::vector<Case> cases = {
      {R"("{tmp}/flag")", R"("/scratch/flag")"},
      {R"("{files}/a and {files}/b")", R"("/files/a and /files/b")"},
      {R"({"copy":{"from":"{files}/x","to":"{tmp}/"}})", R"({"copy":{"from":"/files/x","to":"/scratch/"}})"},
      {R"({"{tmp}":["{tmp}",1,true,null]})", R"({"{tmp}":["/scratch",1,true,null]})"},
      {"7", "7"},
      {R"("{other}")", R"("{other}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(HalvoTest::fill(json(c.step), placeholders)), c.want) << c.step;
  // An empty files folder puts nothing in place of "{files}", so "{files}/x" becomes "/x". This is
  // what a run gets when HALVO_TEST_FILES is unset, since its value then reads as empty.
  EXPECT_EQ(shown(HalvoTest::fill(json(R"("{files}/x")"), {"/scratch", ""})), R"("/x")");
}

TEST(StepsValuesTest, DescriptionsNameTheStep) {
  struct Case {
    const char* step;
    const char* want;
  };
  // A step with both "wait" and "pause" is described as the wait. A key whose value has the wrong
  // type, such as "call":5, does not make a step of that kind. A wait without a test is still
  // described, as "is null".
  const std::vector<Case> cases = {
      {R"({"call":"turnOn","with":{}})", "call turnOn"},
      {R"({"send":{"n":1}})", R"(send {"n":1})"},
      {R"({"send":"x"})", R"(send "x")"},
      {R"({"wait":{"path":"on","is":true}})", "wait until on is true"},
      {R"({"wait":{"path":"phase","not":"off"}})", R"(wait until phase not "off")"},
      {R"({"wait":{"path":"n","at_least":2}})", "wait until n at least 2"},
      {R"({"wait":{"path":"list","contains":"a"}})", R"(wait until list contains "a")"},
      {R"({"wait":{"path":"on"}})", "wait until on is null"},
      {R"({"pause":0.5})", "pause 0.5s"},
      {R"({"pause":2})", "pause 2s"},
      {R"({"copy":{"from":"a.txt","to":"/tmp/x/"}})", "copy a.txt to /tmp/x/"},
      {R"({"pause":1,"wait":{"path":"on","is":true}})", "wait until on is true"},
      {R"({"call":5})", "unknown step"},
      {R"({"wait":true})", "unknown step"},
      {R"({})", "unknown step"},
      {"3", "unknown step"},
  };
  for (const auto& c : cases) EXPECT_EQ(HalvoTest::describe(json(c.step)).toStdString(), c.want) << c.step;
}

// Sends this process's standard error to a file while it lives, so the
// player's log lines can be read back.
class StderrToFile {
 public:
  // The original descriptor is duplicated in the initializer, before the body points descriptor 2
  // elsewhere; afterwards there would be nothing left to save.
  explicit StderrToFile(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    // O_TRUNC lets a loop reuse one path: each capture starts empty, so lines of an earlier case
    // cannot satisfy a later one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_GE(::dup2(fd, STDERR_FILENO), 0);
    ::close(fd);
  }
  // Descriptor 2 is pointed back at the saved one first, and only then is the spare closed; the
  // other way round would lose the original standard error.
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int saved_;
};

// Sets an environment variable of this process for the life of the object.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
  // string literals.
  ScopedEnv(const char* name, const QString& value) : name_(name) {
    // The old value is copied into a string, because the memory getenv points to may change once
    // setenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.toUtf8().constData(), 1);
  }
  // A variable that was not set before is removed again, not left empty. Objects for the same name
  // must end in the reverse order of their making, as nested scopes do.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  // Empty when the variable was not set, which is different from holding an empty text.
  std::optional<std::string> old_;
};

// Each case has a home of its own: the bridge's lock and the worker's files
// live there, and the run's scratch folder lands in its temporary folder.
class StepsPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables below already point at these folders. "tmp" has to exist because
    // QTemporaryDir, used by later cases, does not create missing parents.
    for (const char* sub : {"cache", "config", "tmp"}) ASSERT_TRUE(QDir().mkpath(path(sub)));
    halvo_ = Halvo::start(QStringLiteral(HALVO_TEST_WORKER), {});
    ASSERT_TRUE(halvo_.has_value()) << halvo_.error().description().toStdString();
    // The start returns before the worker is necessarily up, so the test body waits here for the
    // Running state.
    ASSERT_TRUE(qtEventually([&] { return halvo_->state() == WorkerState::Running; }));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when halvo_ may still hold an
    // error. Some tests have stopped the bridge themselves by now, so this can be a second stop.
    if (halvo_) halvo_->stop();
  }

  QString path(const char* name) const { return home_.filePath(QLatin1String(name)); }
  QString files() const { return path("files"); }
  QString result() const { return path("result.json"); }

  // The player takes its files folder and result path from this object, not from the process, so a
  // test can vary them per call. HALVO_TEST is absent because these runs pass the steps file
  // directly.
  QProcessEnvironment environment(bool withResult = true) const {
    QProcessEnvironment e;
    e.insert(QStringLiteral("HALVO_TEST_FILES"), files());
    if (withResult) e.insert(QStringLiteral("HALVO_TEST_RESULT"), result());
    return e;
  }

  // Plays a steps file with these contents; whether it passed, with the log.
  bool play(const QByteArray& steps, const QProcessEnvironment& env, QByteArray* log = nullptr) {
    writeText(path("steps.json"), steps);
    bool ok = false;
    {
      // The inner scope ends the capture before the log is read back, and gives standard error
      // back to the test. play runs on this thread, so the log is complete when it returns.
      StderrToFile capture(path("stderr").toStdString());
      ok = HalvoTest::play(*halvo_, path("steps.json"), env);
    }
    if (log) *log = readAll(path("stderr"));
    return ok;
  }

  // A missing or broken result fails the test here and gives an empty object, which the checks
  // that follow then report in more detail.
  QJsonObject readResult() const {
    const QJsonDocument doc = QJsonDocument::fromJson(readAll(result()));
    EXPECT_TRUE(doc.isObject()) << readAll(result()).toStdString();
    return doc.object();
  }

  // The order of these members matters. The initializers below call path(), which reads home_, so
  // home_ comes first. Destruction runs backwards: the bridge goes, then the variables are
  // restored, and the folder is removed last.
  QTemporaryDir home_;
  ScopedEnv homeVar_{"HOME", home_.path()};
  ScopedEnv cache_{"XDG_CACHE_HOME", path("cache")};
  ScopedEnv config_{"XDG_CONFIG_HOME", path("config")};
  ScopedEnv tmp_{"TMPDIR", path("tmp")};
  ScopedEnv stateInterval_{"HALVO_TEST_STATE_MS", QStringLiteral("20")};
  // Holds an error until SetUp has started the worker, so TearDown has something to test if SetUp
  // ends early.
  std::expected<Halvo, HalvoError> halvo_ = std::unexpected(HalvoError::notRunning());
};

// Keys come out sorted, so expected lists are alphabetical: "error,seconds,step", whatever order
// the player inserted them in.
std::string keysOf(const QJsonObject& object) { return object.keys().join(u',').toStdString(); }

// The shape every result file has: "ok", "seconds" and one entry per step
// that ran, each with its description and duration, the failed one with its
// error; or, when the run failed before its first step, the one "starting"
// entry with the error.
void expectShape(const QJsonObject& result) {
  EXPECT_EQ(keysOf(result), "ok,seconds,steps");
  EXPECT_TRUE(result.value("ok").isBool());
  // The default of -1 makes a missing or non-numeric "seconds" fail, where the usual default of 0
  // would pass.
  EXPECT_GE(result.value("seconds").toDouble(-1), 0);
  const QJsonArray steps = result.value("steps").toArray();
  for (qsizetype i = 0; i < steps.size(); ++i) {
    const QJsonObject step = steps.at(i).toObject();
    EXPECT_TRUE(step.value("step").isString());
    if (step.value("step") == "starting") {
      EXPECT_EQ(keysOf(step), "error,step");
      continue;
    }
    // The player stops at the first failure, so only the last entry can carry an error. With three
    // entries and "ok" false, entries 0 and 1 must have none and entry 2 must have one.
    const bool failed = i == steps.size() - 1 && !result.value("ok").toBool();
    EXPECT_EQ(keysOf(step), failed ? "error,seconds,step" : "seconds,step") << i;
    EXPECT_GE(step.value("seconds").toDouble(-1), 0);
  }
}

TEST_F(StepsPlayerTest, PlaysStepsWritesTheResultAndLogsEachStep) {
  struct Case {
    const char* name;
    const char* steps;
    bool ok;
    // Per entry: its description, and its error when it failed.
    std::vector<std::pair<const char*, const char*>> entries;
    std::vector<const char*> logLines;  // each begins a line of the log
  };
  // In "a request and a wait" the leading 7 is no object: it gets no entry and no log line but
  // still counts, so the first real step is logged as 2/4 and only three entries are written. In
  // the timeout case the second step never runs, yet the log says 1/2, as the total is that of the
  // file.
  const std::vector<Case> cases = {
      {"no steps", R"({"steps":[]})", true, {}, {}},
      {"no steps key", R"({"other":1})", true, {}, {}},
      {"a request and a wait",
       R"({"steps":[7,{"call":"set","with":{"text":"ready"}},{"wait":{"path":"text","is":"ready"}},{"pause":0}]})",
       true,
       {{"call set", nullptr}, {R"(wait until text is "ready")", nullptr}, {"pause 0s", nullptr}},
       {"halvo test: step 2/4, call set: ok (", R"(halvo test: step 3/4, wait until text is "ready": ok ()",
        "halvo test: step 4/4, pause 0s: ok ("}},
      {"a wait that times out",
       R"({"steps":[{"wait":{"path":"count","is":-1},"timeout":1},{"call":"fast"}]})",
       false,
       {{"wait until count is -1", "after 1s, count is 0"}},
       {"halvo test: step 1/2, wait until count is -1: FAILED: after 1s, count is 0"}},
      {"a send without a name",
       R"({"steps":[{"send":{"text":"x"}}]})",
       false,
       {{R"(send {"text":"x"})", R"(unsupported request type: "")"}},
       {R"(halvo test: step 1/1, send {"text":"x"}: FAILED: unsupported request type: "")"}},
      {"a refused call",
       R"({"steps":[{"call":"fail","with":"not today"}]})",
       false,
       {{"call fail", "not today"}},
       {"halvo test: step 1/1, call fail: FAILED: not today"}},
      {"a step of no kind",
       R"({"steps":[{"call":5}]})",
       false,
       {{"unknown step", "a step is call, send, wait, pause or copy"}},
       {"halvo test: step 1/1, unknown step: FAILED: a step is call, send, wait, pause or copy"}},
      {"a copy of nothing",
       R"({"steps":[{"copy":{"from":"/no/such/file","to":"{tmp}/x"}}]})",
       false,
       {{"copy /no/such/file to ", "cannot copy /no/such/file to "}},
       {"halvo test: step 1/1, copy /no/such/file to "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray log;
    EXPECT_EQ(play(c.steps, environment(), &log), c.ok);
    const QJsonObject written = readResult();
    expectShape(written);
    EXPECT_EQ(written.value("ok").toBool(), c.ok);
    const QJsonArray steps = written.value("steps").toArray();
    // This must be fatal, because the loop below uses the same index for c.entries.
    ASSERT_EQ(steps.size(), qsizetype(c.entries.size()));
    for (qsizetype i = 0; i < steps.size(); ++i) {
      const auto [description, error] = c.entries[i];
      // Only the beginning is compared, because a filled "{tmp}" contains a new UUID on every run.
      // That is why the copy case's texts end right after "to ".
      EXPECT_TRUE(steps.at(i)["step"].toString().startsWith(QString::fromUtf8(description))) << i;
      // A null error needs no check here: expectShape has already required that a passed step has
      // no "error" key.
      if (error) {
        EXPECT_TRUE(steps.at(i)["error"].toString().startsWith(QString::fromUtf8(error))) << i;
      }
    }
    const QStringList lines = QString::fromUtf8(log).split(u'\n');
    for (const char* want : c.logLines) {
      // Expected lines stop before the duration, which varies. Each is looked for anywhere in the
      // log, so their order is not tested.
      EXPECT_TRUE(std::ranges::any_of(lines, [&](const QString& l) { return l.startsWith(QString::fromUtf8(want)); }))
          << want << "\nin:\n" << log.toStdString();
    }
    // The rename moves the part file to its final name, so one left behind would mean the result
    // was not put in place.
    EXPECT_FALSE(QFile::exists(result() + ".part"));
  }
}

TEST_F(StepsPlayerTest, AFailureBeforeTheFirstStepIsTheStartingEntry) {
  struct Case {
    const char* name;
    std::optional<const char*> steps;  // none: no steps file at all
    QString error;
  };
  // "steps" that is present but not a list is an error, unlike an absent "steps", which means an
  // empty list. The last case leaves the error empty because its wording is the JSON parser's; it
  // only has to say something.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "open " + path("steps.json") + ": no such file or directory"},
      {"steps not a list", R"({"steps":{"call":"fast"}})", path("steps.json") + " has no steps"},
      {"not an object", R"([{"call":"fast"}])", path("steps.json") + " has no steps"},
      {"not JSON", "steps: call fast", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file would otherwise still be there for a case that wants none.
    QFile::remove(path("steps.json"));
    QByteArray log;
    // Starts as true, so that only a run that really returned false passes the check below.
    bool ok = true;
    if (c.steps) {
      ok = play(*c.steps, environment(), &log);
    } else {
      // The fixture's play() would write a steps file first, so this case calls the player
      // directly.
      StderrToFile capture(path("stderr").toStdString());
      ok = HalvoTest::play(*halvo_, path("steps.json"), environment());
    }
    EXPECT_FALSE(ok);
    const QJsonObject written = readResult();
    expectShape(written);
    const QJsonArray steps = written.value("steps").toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps.at(0)["step"].toString(), "starting");
    const QString error = steps.at(0)["error"].toString();
    if (c.error.isEmpty()) EXPECT_FALSE(error.isEmpty());
    else EXPECT_EQ(error.toStdString(), c.error.toStdString());
    // Only the fixture's play() hands back the log; without a steps file it stays empty.
    if (c.steps) {
      EXPECT_TRUE(log.contains(("halvo test: " + error + "\n").toUtf8())) << log.toStdString();
    }
  }
}

TEST_F(StepsPlayerTest, CopiesIntoFoldersAndScratchReplacingWhatIsThere) {
  writeText(files() + "/a.txt", "new");
  writeText(path("out/a.txt"), "old");
  // The first copy goes to a folder, as its "to" ends in a slash, and replaces the "old" text in
  // out/a.txt. The second and third need folders that do not exist yet, "deep" and "made". The
  // third also reads what the second wrote, so the steps must run in order.
  const QByteArray steps = QStringLiteral(R"({"steps":[
      {"copy":{"from":"a.txt","to":"%1/"}},
      {"copy":{"from":"a.txt","to":"{tmp}/deep/b.txt"}},
      {"copy":{"from":"{tmp}/deep/b.txt","to":"%2"}},
      {"copy":{"from":"{files}/a.txt","to":"{tmp}/deep/"}}]})")
                               .arg(path("out"), path("made/c.txt"))
                               .toUtf8();
  // The relative "a.txt" is found because environment() names files() as the folder such paths
  // start in.
  EXPECT_TRUE(play(steps, environment()));
  EXPECT_EQ(readAll(path("out/a.txt")), "new");
  EXPECT_EQ(readAll(path("made/c.txt")), "new");
  // The scratch folder's name ends in a UUID, so it is found by its prefix. Each test has a new
  // home, so one run leaves exactly one.
  const QStringList scratch = QDir(path("tmp")).entryList({"halvo-test-*"}, QDir::Dirs);
  ASSERT_EQ(scratch.size(), 1);
  // A copy into a folder keeps the source's name: the result is deep/a.txt, beside the earlier
  // deep/b.txt.
  EXPECT_EQ(readAll(path("tmp/") + scratch.first() + "/deep/a.txt"), "new");
}

TEST_F(StepsPlayerTest, WithoutAResultPathOnlyTheLogIsWritten) {
  QByteArray log;
  // Without the variable the path reads as empty, and the player returns before it writes even the
  // part file.
  EXPECT_TRUE(play(R"({"steps":[{"call":"fast"}]})", environment(false), &log));
  EXPECT_TRUE(log.contains("halvo test: step 1/1, call fast: ok (")) << log.toStdString();
  EXPECT_FALSE(QFile::exists(result()));
  EXPECT_FALSE(QFile::exists(result() + ".part"));
}

// Steps that would leave a mark if they were played.
constexpr const char* kMarkingSteps = R"({"steps":[{"call":"set","with":{"text":"played"}}]})";

using halvo::testing::kStranger;

// What HALVO_TEST may name: only a file that this user alone can change. Each
// case arranges what stands at "steps" in the home and gives the value of
// HALVO_TEST and the reason it is refused.
struct Refusal {
  const char* name;
  // Puts the file, link, folder or FIFO in place. It runs after `value` has been asked for, so
  // `value` can depend only on the path and not on what stands there.
  std::function<void(const QString& home, const QString& steps)> arrange;
  std::function<QString(const QString& steps)> value;  // HALVO_TEST
  // The bare reason, as the result file holds it; the diagnostic line wraps it in its own words
  // and a full stop.
  std::function<QString(const QString& steps)> why;
};

std::vector<Refusal> refusals() {
  // Most cases name the steps path itself. `own` ignores the home it is given, but takes it so as
  // to match the signature of `arrange`.
  const auto at = [](const QString& steps) { return steps; };
  const auto own = [](const QString&, const QString& steps) { writeText(steps, kMarkingSteps); };
  return {
      {"a relative path, read from the working folder",
       [](const QString& home, const QString&) {
         // A playable file really stands at "1" in the working folder, so the refusal can only
         // come from the path being relative.
         writeText(home + "/1", kMarkingSteps);
         QDir::setCurrent(home);
       },
       [](const QString&) { return QStringLiteral("1"); },
       [](const QString&) { return QStringLiteral("1 is not an absolute path"); }},
      {"another user's file",
       [own](const QString& home, const QString& steps) {
         own(home, steps);
         // Giving a file to another user takes privileges on Linux, so this case needs to run as
         // root or the like.
         ASSERT_EQ(::chown(QFile::encodeName(steps).constData(), kStranger, kStranger), 0);
       },
       at, [](const QString& steps) { return steps + " belongs to another user"; }},
      {"a file the group can change",
       [own](const QString& home, const QString& steps) {
         own(home, steps);
         // Still the user's own file: only the group's write bit differs from one that is played.
         ASSERT_EQ(::chmod(QFile::encodeName(steps).constData(), 0660), 0);
       },
       at, [](const QString& steps) { return "other users can change " + steps; }},
      {"a file anyone can change",
       [own](const QString& home, const QString& steps) {
         own(home, steps);
         // Here the group has no rights at all, and the write bit for others alone must be enough
         // for a refusal.
         ASSERT_EQ(::chmod(QFile::encodeName(steps).constData(), 0602), 0);
       },
       at, [](const QString& steps) { return "other users can change " + steps; }},
      {"a link to a file of the user's",
       [own](const QString& home, const QString& steps) {
         // The link's target would be played if it were named directly, so the link itself is the
         // only reason to refuse.
         own(home, home + "/real.json");
         ASSERT_TRUE(QFile::link(home + "/real.json", steps));
       },
       at, [](const QString& steps) { return steps + " is a symbolic link"; }},
      {"a folder", [](const QString&, const QString& steps) { ASSERT_TRUE(QDir().mkpath(steps)); }, at,
       [](const QString& steps) { return steps + " is not a regular file"; }},
      {"a FIFO",
       [](const QString&, const QString& steps) {
         // The mode is one the player accepts, so the file type decides. A blocking open for
         // reading would wait here for a writer and hang the test.
         ASSERT_EQ(::mkfifo(QFile::encodeName(steps).constData(), 0600), 0);
       },
       at, [](const QString& steps) { return steps + " is not a regular file"; }},
  };
}

// Puts the working folder back at the end of a case.
class KeepWorkingFolder {
 public:
  ~KeepWorkingFolder() { QDir::setCurrent(saved_); }

 private:
  QString saved_ = QDir::currentPath();
};

// A refusal arranged in a home of its own; the working folder is put back
// before the home goes.
struct Arranged {
  // Members are initialized in the order they are declared: the home first, then the current
  // working folder is saved, then the two texts. The body arranges the case last, so a change of
  // folder there comes after the save.
  explicit Arranged(const Refusal& refusal) : steps(home.filePath("steps.json")), value(refusal.value(steps)) {
    refusal.arrange(home.path(), steps);
  }
  QTemporaryDir home;
  KeepWorkingFolder keep;
  QString steps;
  QString value;  // HALVO_TEST
};

TEST_F(StepsPlayerTest, OnlyAStepsFileOfTheUsersOwnIsPlayed) {
  for (const auto& c : refusals()) {
    SCOPED_TRACE(c.name);
    const Arranged arranged(c);
    StderrToFile capture(path("stderr").toStdString());
    // Calls the player directly, since the fixture's play() would put a valid steps file of its
    // own in place.
    EXPECT_FALSE(HalvoTest::play(*halvo_, arranged.value, environment()));
    const QJsonArray entries = readResult().value("steps").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.at(0)["step"].toString(), "starting");
    EXPECT_EQ(entries.at(0)["error"].toString().toStdString(), c.why(arranged.steps).toStdString());
    // The marking steps set the worker's text to "played", so any other text shows that they did
    // not run.
    EXPECT_NE(halvo_->latest()->toObject().value("text"), "played");
  }
}

// A start with HALVO_TEST naming anything else says why it is ignored, on
// standard output as the app's diagnostics are, and plays nothing.
TEST_F(StepsPlayerTest, AnIgnoredHalvoTestSaysWhy) {
  // The bridge's lock is in the home, which the new start shares, so the one from SetUp has to
  // stop first. For the same reason each pass ends with a stop.
  halvo_->stop();
  for (const auto& c : refusals()) {
    SCOPED_TRACE(c.name);
    const Arranged arranged(c);
    ::testing::internal::CaptureStdout();
    {
      // The variables are read during the start, so they must be set before it and can be restored
      // right after it.
      ScopedEnv asked("HALVO_TEST", arranged.value);
      ScopedEnv result("HALVO_TEST_RESULT", this->result());
      halvo_ = Halvo::start(QStringLiteral(HALVO_TEST_WORKER), {});
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(halvo_.has_value()) << halvo_.error().description().toStdString();
    // The player judges the file before the start returns, so the line is already captured.
    // Comparing the whole output also shows that it is said once and that nothing else is printed.
    EXPECT_EQ(out, "halvo: HALVO_TEST is ignored: " + c.why(arranged.steps).toStdString() + ".\n");
    halvo_->stop();
  }
}

// The wrapper hands every new start to the player, which plays on a thread of
// its own while this one goes on.
TEST_F(StepsPlayerTest, AStartWithHalvoTestSetPlaysOnItsOwnThread) {
  halvo_->stop();
  writeText(path("steps.json"), R"({"steps":[{"call":"set","with":{"text":"played"}},
                                            {"wait":{"path":"text","is":"played"}}]})");
  {
    // The player's thread carries its own copy of the environment, so these variables may go back
    // to their old values while it is still playing.
    ScopedEnv steps("HALVO_TEST", path("steps.json"));
    ScopedEnv result("HALVO_TEST_RESULT", this->result());
    halvo_ = Halvo::start(QStringLiteral(HALVO_TEST_WORKER), {});
    ASSERT_TRUE(halvo_.has_value()) << halvo_.error().description().toStdString();
  }
  // The result is renamed into place whole, so once the file exists it can be read without waiting
  // further.
  ASSERT_TRUE(qtEventually([&] { return QFile::exists(result()); }));
  const QJsonObject played = readResult();
  expectShape(played);
  EXPECT_TRUE(played.value("ok").toBool()) << QJsonDocument(played).toJson().toStdString();
  EXPECT_EQ(played.value("steps").toArray().size(), 2);
  EXPECT_EQ(halvo_->latest()->toObject().value("text"), "played");
}

}  // namespace
