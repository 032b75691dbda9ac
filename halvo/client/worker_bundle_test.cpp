/*
 * Sets out an app's folders below a temporary folder, asks HalvoWorkerBundle for a worker, and
 * checks the path or error it gives, the lines it writes to standard output and the files left
 * behind. The workers come from one real program carrying a note that says how to answer -version,
 * so a different note gives a file with different bytes. That program records its starts in a file
 * named by an environment variable, which lets a test tell a decision made by comparing bytes from
 * one made by asking for versions. Tables of cases share one fixture, so a case first clears what
 * the one before it left, then places its files, makes the call and reads the traces.
 */
#include "halvo/client/worker_bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/testing/file_size_limit.hpp"
#include "halvo/testing/scoped_env.hpp"
#include "halvo/testing/version_worker.hpp"
#include "halvo/testing/stranger.hpp"
#include "halvo/testing/worker_process.hpp"

namespace {

namespace fs = std::filesystem;
using halvo::testing::ScopedEnv;
using halvo::testing::withVersionNote;

// The program is read from disk once, at the first call, and that call comes while the constants
// below are being initialised, before any test runs.
std::string programBytes() {
  static const std::string bytes = *halvo::readFile(HALVO_VERSION_WORKER);
  return bytes;
}

// Workers of the stand-in program that answer -version as the note says.
std::string reporting(const std::string& version) { return withVersionNote(programBytes(), "print " + version); }
// The same, a few hundred KiB longer: copies told apart only past their first
// few hundred KiB.
std::string longReporting(const std::string& version) {
  // The 700 KiB of padding is more than two of compareFiles' 256 KiB blocks, so two such files of
  // one size part in the third block or later and the comparing loop has to go round.
  return withVersionNote(programBytes() + std::string(700 * 1024, 'p'), "print " + version);
}
// The program without a note gives versionOf nothing to report, yet passes isUsable.
const std::string kPredatesVersion = programBytes();
// It reports no version either, but its bytes differ from kPredatesVersion. Were the two the same,
// a pair of them would be settled by comparing bytes and no version would be asked for.
const std::string kFailsVersion = withVersionNote(programBytes(), "fail");

// A shell script long enough to pass the size test.
const std::string kScript = "#!/bin/sh\necho 9.9.9\n#" + std::string(2000, 'x') + "\n";

// Gives a file with the ELF magic number and zeros after it: from 1024 bytes on it passes isUsable
// on Linux, though the system cannot start it.
std::string elfStart(std::size_t size) {
  // The literal is in two pieces because E is a hexadecimal digit: written as one, the escape
  // would take it in as part of the number.
  std::string s = "\x7f" "ELF";
  s.resize(size, '\0');
  return s;
}

// The mask keeps the set-id and sticky bits along with the permissions and drops the file type. A
// missing file gives 0, which fails a comparison with 0755 or 0700.
mode_t permissionsOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// A newline ends a line rather than starting another: "a\nb\n" gives two lines, not three, and
// empty text gives none. Empty lines in between are kept, so a stray blank line in a log shows.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Text after the last newline still counts as a line; start then moves past the end of the
    // text, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What a call wrote to standard output, line by line.
template <class F>
auto logged(F&& call, std::vector<std::string>& lines) {
  ::testing::internal::CaptureStdout();
  // The call has to return something, since its result is held until the capture is over.
  // GoogleTest allows one capture of standard output at a time, so logged cannot be nested.
  auto result = call();
  // The lines are replaced, not added to, so one vector can serve several calls and holds the last
  // one's output.
  lines = linesOf(::testing::internal::GetCapturedStdout());
  return result;
}

// An app of our own: its resources, program folder and Application Support
// in a fresh folder, no profile and no sandbox, and every run of a stand-in
// worker recorded.
class WorkerBundleTest : public ::testing::Test {
 protected:
  // Stays the first member: those below build their paths from it, and members are initialised in
  // the order they are declared.
  halvo::testing::TempDir dir_;
  std::string resources_ = dir_.path() + "/app/libexec/zuvo";
  std::string executableFolder_ = dir_.path() + "/app/bin";
  std::string support_ = dir_.path() + "/config";
  std::string runsFile_ = dir_.path() + "/runs";
  // Has to agree with the names bundle() passes, and holds only while no profile is set: under the
  // profile dev the copy goes below zuvo-dev instead.
  std::string disk_ = support_ + "/zuvo/bin/zuvo-worker";
  std::string inBundle_ = resources_ + "/zuvo-worker";
  // Comes after runsFile_, whose value it takes.
  ScopedEnv runs_{"HALVO_VERSION_WORKER_RUNS", runsFile_};
  ScopedEnv profile_{"HALVO_PROFILE", std::nullopt};
  // Unset, not set to an empty value: sandboxed() asks whether the variable exists, and would take
  // an empty one for a sandbox.
  ScopedEnv sandbox_{"APP_SANDBOX_CONTAINER_ID", std::nullopt};

  void SetUp() override {
    // A failed assertion in SetUp keeps GoogleTest from running the test's body, so no test starts
    // with half its folders.
    for (const auto& d : {resources_, executableFolder_, support_}) ASSERT_TRUE(halvo::makeFolders(d, 0755));
  }

  HalvoAppPlaces places() const { return {q(resources_), q(executableFolder_), q(support_)}; }

  // The constructor applies the profile to the folder's name, so a test that wants a profile sets
  // HALVO_PROFILE before it calls this.
  HalvoWorkerBundle bundle(HalvoReplace replace = HalvoReplace::WhenNewer, QStringList superseded = {}) const {
    return HalvoWorkerBundle("zuvo-worker", "zuvo/bin", std::move(superseded), HalvoBundleInDebugBuilds::Use,
                             replace, places());
  }

  // Returns nothing because ASSERT_TRUE leaves the function with a plain return. That ends put
  // alone; the calling test goes on with the failure recorded.
  static void put(const std::string& path, const std::string& bytes, mode_t mode = 0755) {
    // Folders that are missing are made 0700, so that a copy placed here lies in folders that
    // prepare() accepts as the user's alone.
    ASSERT_TRUE(halvo::makeFolders(fs::path(path).parent_path().string(), 0700));
    ASSERT_TRUE(halvo::writeFile(path, bytes, mode));
  }

  // The files the stand-in workers were started as, in order, as "disk" or
  // "bundle"; emptied for the next look.
  std::vector<std::string> takeRuns() {
    std::vector<std::string> runs;
    // No file means that no worker was started since the last look, and gives an empty list.
    if (auto text = halvo::readFile(runsFile_)) {
      for (const auto& line : linesOf(*text)) {
        // A path that is neither of the two is kept whole, which the tests of versionOf rely on
        // for workers they place elsewhere.
        runs.push_back(line == disk_ ? "disk" : line == inBundle_ ? "bundle" : line);
      }
    }
    fs::remove(runsFile_);
    return runs;
  }

  // Puts the copy's path in place of the first {disk} in the line; 6 is the length of that mark. A
  // line without it comes back unchanged.
  std::string withDisk(const std::string& line) const {
    auto at = line.find("{disk}");
    return at == std::string::npos ? line : line.substr(0, at) + disk_ + line.substr(at + 6);
  }
};

TEST_F(WorkerBundleTest, PrepareKeepsOrReplacesTheCopyOnDisk) {
  struct Case {
    const char* name;
    HalvoReplace replace;
    std::string bundled;
    // Nothing here means that no copy is on disk when prepare() is called.
    std::optional<std::string> onDisk;
    // The whole log in order, so a line too many fails the case as well as a missing one.
    std::vector<std::string> wantLog;
    bool wantReplaced;
    // The starts in order. Where versions are asked for, the copy on disk comes first, as in
    // replaceWhenNewer; an empty list says that the files alone settled it.
    std::vector<std::string> wantRuns;
  };
  const std::string copied = "halvo: copied the worker from the bundle to {disk}";
  const std::string using_ = "halvo: using the worker already on disk: {disk}";
  const auto newer = HalvoReplace::WhenNewer;
  // The versions in the cases do more than differ. 0.2 and 0.2.0 compare the same, so the copy is
  // kept though its bytes differ. 0.2.10 is one character longer than 0.2.9, so the sizes alone
  // tell those files apart, and 10 has to beat 9 as a number. The 4096 bytes that merely begin
  // like a program pass isUsable but cannot start, so the carried worker is the one start
  // recorded.
  const Case cases[] = {
      {"first start", newer, reporting("0.2.0"), std::nullopt,
       {"halvo: no worker on disk yet", copied}, true, {}},
      {"identical files", newer, reporting("0.2.0"), reporting("0.2.0"), {using_}, false, {}},
      {"the bundle's worker is newer", newer, reporting("0.3.0"), reporting("0.2.0"),
       {"halvo: bundled 0.3.0 is newer than 0.2.0 on disk", copied}, true, {"disk", "bundle"}},
      {"the bundle's worker is older", newer, reporting("0.2.0"), reporting("0.3.0"),
       {"halvo: keeping the worker on disk (0.3.0), which differs from the bundled one (0.2.0); "
        "replace: .whenDifferent would replace it",
        using_},
       false, {"disk", "bundle"}},
      {"different files of the same version", newer, reporting("0.2"), reporting("0.2.0\n"),
       {"halvo: keeping the worker on disk (0.2.0), which differs from the bundled one (0.2); "
        "replace: .whenDifferent would replace it",
        using_},
       false, {"disk", "bundle"}},
      {"whenDifferent replaces an older bundle's worker unasked", HalvoReplace::WhenDifferent, reporting("0.2.0"),
       reporting("0.3.0"), {"halvo: the worker on disk differs from the bundled one, replacing it", copied}, true, {}},
      {"whenDifferent keeps identical files", HalvoReplace::WhenDifferent, reporting("0.2.0"), reporting("0.2.0"),
       {using_}, false, {}},
      {"identical long files", newer, longReporting("0.2.0"), longReporting("0.2.0"), {using_}, false, {}},
      {"long files of one size that differ at their end", HalvoReplace::WhenDifferent, longReporting("0.2.1"),
       longReporting("0.2.0"), {"halvo: the worker on disk differs from the bundled one, replacing it", copied}, true,
       {}},
      {"a long worker on disk one byte short of the newer one's size", newer, longReporting("0.2.10"),
       longReporting("0.2.9"), {"halvo: bundled 0.2.10 is newer than 0.2.9 on disk", copied}, true,
       {"disk", "bundle"}},
      {"500 bytes on disk", newer, reporting("0.2.0"), elfStart(500),
       {"halvo: the worker on disk is unusable, replacing it", copied}, true, {}},
      {"a shell script on disk", newer, reporting("0.2.0"), kScript,
       {"halvo: the worker on disk is unusable, replacing it", copied}, true, {}},
      {"the bundle's worker predates -version", newer, kPredatesVersion, reporting("0.2.0"),
       {"halvo: the bundled worker predates -version, keeping the one on disk", using_}, false, {"disk", "bundle"}},
      {"the worker on disk predates -version", newer, reporting("0.2.0"), kPredatesVersion,
       {"halvo: the worker on disk predates -version", copied}, true, {"disk", "bundle"}},
      {"the worker on disk cannot start", newer, reporting("0.2.0"), elfStart(4096),
       {"halvo: the worker on disk predates -version", copied}, true, {"bundle"}},
      {"neither reports a version", newer, kFailsVersion, kPredatesVersion,
       {"halvo: neither worker reports a version and they differ", copied}, true, {"disk", "bundle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copy left by the case before. prepare() makes the folders again, the one for
    // Application Support included.
    fs::remove_all(support_);
    put(inBundle_, c.bundled);
    if (c.onDisk) put(disk_, *c.onDisk);
    // Empties the record, so that what is read after the call belongs to this case.
    takeRuns();

    std::vector<std::string> log;
    auto got = logged([&] { return bundle(c.replace).prepare(); }, log);
    ASSERT_TRUE(got) << got.error().description().toStdString();
    EXPECT_EQ(got->toStdString(), disk_);
    std::vector<std::string> wantLog;
    for (const auto& line : c.wantLog) wantLog.push_back(withDisk(line));
    EXPECT_EQ(log, wantLog);
    // A kept copy has to hold the very bytes put there, not merely a worker of the same version.
    EXPECT_EQ(*halvo::readFile(disk_), c.wantReplaced ? c.bundled : *c.onDisk);
    if (c.wantReplaced) {
      EXPECT_EQ(permissionsOf(disk_), 0755u);
    }
    EXPECT_EQ(takeRuns(), c.wantRuns);
  }
}

using halvo::testing::kStranger;

// Whoever else can change the copy's folder, or one on the way to it, could
// put a program in the worker's place: such a folder is refused before
// anything in it runs, with a sentence the panel shows, and nothing in it is
// touched.
TEST_F(WorkerBundleTest, AFolderOthersCanChangeIsRefusedBeforeAnythingRunsInIt) {
  struct Case {
    const char* name;
    std::string folder;  // below Application Support
    std::function<void(const std::string&)> arrange;
    // The factory functions of the error class fit here as they are, since both take the folder
    // alone.
    std::function<HalvoWorkerBundleError(QString)> want;
    std::string wantSentence;  // with {} for the folder
  };
  // Giving a file to another user takes privileges, so the cases that use this fail without them.
  const auto chownedToStranger = [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), kStranger, kStranger), 0); };
  // The mode is captured by value because the inner function is called after the outer one has
  // returned.
  const auto withMode = [](mode_t mode) { return [mode](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), mode), 0); }; };
  const std::string ofAnother = "The folder {} belongs to another user, so the worker is not run from it.";
  const std::string openToOthers = "Other users can change the folder {}, so the worker is not run from it.";
  // The folders are checked from the top down, and the error names the first one refused: a fault
  // in zuvo is reported as zuvo, though bin below it is still in order. The sticky bit in 01777
  // does not help, since others may still add files to such a folder.
  const Case cases[] = {
      {"bin of another user", "zuvo/bin", chownedToStranger, HalvoWorkerBundleError::directoryOfAnotherUser, ofAnother},
      {"zuvo of another user", "zuvo", chownedToStranger, HalvoWorkerBundleError::directoryOfAnotherUser, ofAnother},
      {"bin writable by others", "zuvo/bin", withMode(0757), HalvoWorkerBundleError::directoryOthersCanChange,
       openToOthers},
      {"bin writable by the group", "zuvo/bin", withMode(0770), HalvoWorkerBundleError::directoryOthersCanChange,
       openToOthers},
      {"zuvo writable by all, sticky", "zuvo", withMode(01777), HalvoWorkerBundleError::directoryOthersCanChange,
       openToOthers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(support_);
    // The carried worker is the newer one, so if the folder were accepted, prepare() would start
    // both workers and replace the copy; the checks below would notice either.
    put(inBundle_, reporting("0.3.0"));
    put(disk_, reporting("0.2.0"));
    const std::string folder = support_ + "/" + c.folder;
    // Comes after put, which needs to make the folder and write into it while it is still in
    // order.
    c.arrange(folder);
    takeRuns();

    // Both calls get their folder from writablePath(), so a forced restore is refused in the same
    // way as an ordinary start.
    for (auto call : {&HalvoWorkerBundle::prepare, &HalvoWorkerBundle::restoreFromBundle}) {
      std::vector<std::string> log;
      auto got = logged([&] { return (bundle().*call)(); }, log);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.want(q(folder)));
      EXPECT_EQ(got.error().description().toStdString(), fmt::format(fmt::runtime(c.wantSentence), folder));
      // The refusal comes before superseded workers are removed and before the copy is looked at,
      // the steps that write lines.
      EXPECT_EQ(log, std::vector<std::string>{});
    }
    EXPECT_EQ(takeRuns(), std::vector<std::string>{}) << "nothing in the folder ran";
    EXPECT_EQ(halvo::readFile(disk_).value_or("(none)"), reporting("0.2.0")) << "the copy on disk is as it was";
  }
}

TEST_F(WorkerBundleTest, TheFoldersItMakesAreTheUsersAloneWhateverTheUmask) {
  // With 0000 the modes come out just as they were asked for, so a folder asked for as 0777 would
  // show. With 0022 it would come out as 0755, which is still not 0700.
  for (mode_t umask : {0000, 0022}) {
    SCOPED_TRACE(umask);
    fs::remove_all(support_);
    put(inBundle_, reporting("0.2.0"));
    // Set after put, so that it bears on what prepare() makes. The umask belongs to the whole
    // process and is put back before the first assertion that could leave the test.
    mode_t old = ::umask(umask);
    std::vector<std::string> log;
    auto got = logged([&] { return bundle().prepare(); }, log);
    ::umask(old);
    ASSERT_TRUE(got) << got.error().description().toStdString();
    EXPECT_EQ(permissionsOf(support_ + "/zuvo"), 0700u);
    EXPECT_EQ(permissionsOf(support_ + "/zuvo/bin"), 0700u);
    EXPECT_EQ(permissionsOf(disk_), 0755u);
  }
}

// The worker is replaced by a rename: a copy cut short (here by a full disk)
// leaves the old worker whole, and nothing beside it.
TEST_F(WorkerBundleTest, ACopyCutShortLeavesTheWorkerOnDisk) {
  put(inBundle_, reporting("0.3.0"));
  put(disk_, reporting("0.2.0"));
  std::vector<std::string> log;
  // Starts out holding an empty path, and is declared out here so that the result outlives the
  // block with the limit.
  std::expected<QString, HalvoWorkerBundleError> got;
  {
    // 1000 bytes is less than the 1024 that isUsable asks for, so no usable worker can be written
    // whole. The limit ends with the block, before the checks.
    halvo::testing::FileSizeLimit full(1000);
    got = logged([&] { return bundle().restoreFromBundle(); }, log);
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), HalvoWorkerBundleError::Kind::CopyFailed);
  EXPECT_EQ(halvo::readFile(disk_).value_or("(none)"), reporting("0.2.0"));
  EXPECT_EQ(permissionsOf(disk_), 0755u);
  std::vector<std::string> names;
  // restoreFromBundle() tidies before it copies, so an unfinished file found here would have been
  // left by this very copy. A list of one name shows that the failed copy cleared up after itself.
  for (const auto& e : fs::directory_iterator(support_ + "/zuvo/bin")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"zuvo-worker"});
}

// What a copy killed before its rename left is removed at the next start.
TEST_F(WorkerBundleTest, UnfinishedCopiesOfAnEarlierRunAreRemoved) {
  for (auto call : {&HalvoWorkerBundle::prepare, &HalvoWorkerBundle::restoreFromBundle}) {
    fs::remove_all(support_);
    put(inBundle_, reporting("0.2.0"));
    // The same bytes as the carried worker, so prepare() has nothing to replace and the tidying is
    // seen to happen without a copy.
    put(disk_, reporting("0.2.0"));
    const std::string folder = support_ + "/zuvo/bin/";
    // A leftover is known by its name: a dot, the worker's name, another dot and a few characters
    // more. The file notes has no such name and has to stay.
    put(folder + ".zuvo-worker.Ab12Cd", "half a work");
    put(folder + "notes", "the user's");
    std::vector<std::string> log;
    auto got = logged([&] { return (bundle().*call)(); }, log);
    ASSERT_TRUE(got) << got.error().description().toStdString();
    EXPECT_FALSE(fs::exists(folder + ".zuvo-worker.Ab12Cd"));
    EXPECT_TRUE(fs::exists(folder + "notes"));
    EXPECT_TRUE(fs::exists(disk_));
  }
}

TEST_F(WorkerBundleTest, ACopyThatIsNoProgramIsDeletedAgain) {
  // The carried file is not examined beforehand; copy() writes it out and then asks isUsable about
  // the result. The script is long enough, so it is its first four bytes that fail.
  put(inBundle_, kScript);
  std::vector<std::string> log;
  auto got = logged([&] { return bundle().prepare(); }, log);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), HalvoWorkerBundleError::copiedWorkerIsUnusable(q(disk_)));
  EXPECT_EQ(got.error().description().toStdString(), "the worker copied to " + disk_ + " does not look executable");
  // The line that reports a copy is written after the check, so a refused copy does not claim to
  // have been made.
  EXPECT_EQ(log, std::vector<std::string>{"halvo: no worker on disk yet"});
  EXPECT_FALSE(fs::exists(disk_));
}

TEST_F(WorkerBundleTest, FailuresToFindOrPlaceTheWorker) {
  struct Case {
    const char* name;
    std::function<void(HalvoAppPlaces&)> arrange;
    HalvoWorkerBundleError::Kind wantKind;
    std::string wantDescription;
  };
  // A folder in the worker's place passes the search, which asks whether the path exists, and then
  // fails when its bytes are read. A file named zuvo stops the folder from being made: the error
  // names the whole folder that was wanted, and its reason the part that failed.
  const Case cases[] = {
      {"nothing in the bundle", [](HalvoAppPlaces&) {}, HalvoWorkerBundleError::Kind::NotInBundle,
       "no worker named zuvo-worker in the application bundle"},
      {"no Application Support",
       [&](HalvoAppPlaces& p) {
         // The carried worker has to be there, because it is looked for first: without it the
         // error would be NotInBundle.
         put(inBundle_, reporting("0.2.0"));
         p.applicationSupport.clear();
       },
       HalvoWorkerBundleError::Kind::NoApplicationSupport, "cannot find Application Support"},
      {"a file where the folder goes", [&](HalvoAppPlaces&) {
         put(inBundle_, reporting("0.2.0"));
         put(support_ + "/zuvo", "x");
       },
       HalvoWorkerBundleError::Kind::CannotCreateDirectory,
       "cannot create " + support_ + "/zuvo/bin: mkdir " + support_ + "/zuvo: not a directory"},
      {"a bundled worker that cannot be read",
       [&](HalvoAppPlaces&) { ASSERT_TRUE(halvo::makeFolders(inBundle_, 0755)); },
       HalvoWorkerBundleError::Kind::CopyFailed,
       "cannot copy the worker out of the bundle: read " + inBundle_ + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() + "/app");
    fs::remove_all(support_);
    ASSERT_TRUE(halvo::makeFolders(resources_, 0755));
    // A copy that arrange may change, which is why the bundle below is built by hand and not by
    // bundle().
    HalvoAppPlaces where = places();
    c.arrange(where);
    HalvoWorkerBundle b("zuvo-worker", "zuvo/bin", {}, HalvoBundleInDebugBuilds::Use, HalvoReplace::WhenNewer, where);
    std::vector<std::string> log;
    auto prepared = logged([&] { return b.prepare(); }, log);
    // The log is captured to keep it out of the test's output and is not checked. The second call
    // meets the same obstacle, since the first one does not remove it.
    auto restored = logged([&] { return b.restoreFromBundle(); }, log);
    for (const auto& got : {prepared, restored}) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), c.wantKind);
      EXPECT_EQ(got.error().description().toStdString(), c.wantDescription);
    }
  }
}

TEST_F(WorkerBundleTest, TheBundlesResourcesComeBeforeTheProgramsFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> inResources;
    std::optional<std::string> besideProgram;
    std::optional<QString> want;
  };
  // The two places report different versions, so the answer tells which file was found. The first
  // file that exists is taken, and whether it reports a version plays no part in the search.
  const Case cases[] = {
      {"resources only", reporting("1.0"), std::nullopt, "1.0"},
      {"beside the program only", std::nullopt, reporting("2.0"), "2.0"},
      {"both", reporting("1.0"), reporting("2.0"), "1.0"},
      {"a worker that reports none", kPredatesVersion, std::nullopt, std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go first, as either may be left from the case before; removing one that is not
    // there is no error.
    fs::remove(inBundle_);
    fs::remove(executableFolder_ + "/zuvo-worker");
    if (c.inResources) put(inBundle_, *c.inResources);
    if (c.besideProgram) put(executableFolder_ + "/zuvo-worker", *c.besideProgram);
    EXPECT_EQ(bundle().bundledVersion(), c.want);
  }
}

TEST_F(WorkerBundleTest, InASandboxTheBundledWorkerRunsWhereItIs) {
  ScopedEnv sandboxed("APP_SANDBOX_CONTAINER_ID", "");
  put(inBundle_, reporting("0.2.0"));
  std::vector<std::string> log;
  auto got = logged([&] { return bundle().prepare(); }, log);
  ASSERT_TRUE(got) << got.error().description().toStdString();
  EXPECT_EQ(got->toStdString(), inBundle_);
  EXPECT_EQ(log, std::vector<std::string>{"halvo: sandboxed: running the bundled worker where it is"});
  // Finding the writable path makes the copy's folders, so an empty folder shows that prepare()
  // returned before that step.
  EXPECT_TRUE(fs::is_empty(support_));
}

TEST_F(WorkerBundleTest, RestoreCopiesWhateverIsOnDisk) {
  // Neither the sandbox nor the versions are looked at.
  ScopedEnv sandboxed("APP_SANDBOX_CONTAINER_ID", "1");
  put(inBundle_, reporting("0.2.0"));
  // The copy is the newer worker, which prepare() would keep under WhenNewer. Its mode is 0700, so
  // the 0755 found below has to come from the copying and not from the file that was there.
  put(disk_, reporting("0.3.0"), 0700);
  takeRuns();
  std::vector<std::string> log;
  auto got = logged([&] { return bundle().restoreFromBundle(); }, log);
  ASSERT_TRUE(got) << got.error().description().toStdString();
  EXPECT_EQ(got->toStdString(), disk_);
  EXPECT_EQ(log, std::vector<std::string>{"halvo: copied the worker from the bundle to " + disk_});
  EXPECT_EQ(*halvo::readFile(disk_), reporting("0.2.0"));
  EXPECT_EQ(permissionsOf(disk_), 0755u);
  // Checking the new copy reads its first bytes and does not start it.
  EXPECT_EQ(takeRuns(), std::vector<std::string>{});
}

TEST_F(WorkerBundleTest, SupersededWorkersAreRemoved) {
  put(inBundle_, reporting("0.2.0"));
  // Its own name is in the list of superseded ones below. Were it not passed over, the copy would
  // be deleted and the log would say that no worker is on disk yet.
  put(disk_, reporting("0.2.0"));
  const std::string folder = support_ + "/zuvo/bin/";
  put(folder + "old-worker", "old");
  put(folder + "older-worker", "older");
  std::vector<std::string> log;
  auto got = logged(
      [&] { return bundle(HalvoReplace::WhenNewer, {"old-worker", "zuvo-worker", "gone", "older-worker"}).prepare(); },
      log);
  ASSERT_TRUE(got) << got.error().description().toStdString();
  // The lines follow the order of the list, and a name with no file, such as gone, leaves no line.
  EXPECT_EQ(log, (std::vector<std::string>{"halvo: removed superseded worker: old-worker",
                                           "halvo: removed superseded worker: older-worker",
                                           "halvo: using the worker already on disk: " + disk_}));
  EXPECT_FALSE(fs::exists(folder + "old-worker"));
  EXPECT_FALSE(fs::exists(folder + "older-worker"));
  EXPECT_TRUE(fs::exists(disk_));
}

TEST_F(WorkerBundleTest, TheProfileNamesTheFolderOnce) {
  struct Case {
    std::optional<std::string> profile;
    QString name;
    QString want;
  };
  // Empty parts survive the splitting: zuvo//bin/ becomes zuvo, an empty part, bin and an empty
  // part, and joins up again with its slashes as they were. A profile with an underscore, a slash
  // or an accented letter is not valid and leaves the name alone.
  const Case cases[] = {
      {std::nullopt, "zuvo/bin", "zuvo/bin"},
      {"", "zuvo/bin", "zuvo/bin"},
      {"dev", "zuvo/bin", "zuvo-dev/bin"},
      {"Test-2", "zuvo/bin", "zuvo-Test-2/bin"},
      {"dev", "zuvo", "zuvo-dev"},
      {"dev", "zuvo//bin/", "zuvo-dev//bin/"},
      {"de_v", "zuvo/bin", "zuvo/bin"},
      {"dev/x", "zuvo/bin", "zuvo/bin"},
      {"dév", "zuvo/bin", "zuvo/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.value_or("(unset)") + " " + c.name.toStdString());
    ScopedEnv profile("HALVO_PROFILE", c.profile);
    EXPECT_EQ(HalvoWorkerBundle::forProfile(c.name), c.want);
  }

  ScopedEnv profile("HALVO_PROFILE", "dev");
  put(inBundle_, reporting("0.2.0"));
  // Built once the profile is set, since the name is worked out in the constructor.
  auto b = bundle();
  EXPECT_EQ(b.directoryName(), "zuvo-dev/bin");
  std::vector<std::string> log;
  auto got = logged([&] { return b.prepare(); }, log);
  ASSERT_TRUE(got) << got.error().description().toStdString();
  // The stored name already carries the profile. Applying it again when the path is built would
  // give zuvo-dev-dev.
  EXPECT_EQ(got->toStdString(), support_ + "/zuvo-dev/bin/zuvo-worker");
}

TEST_F(WorkerBundleTest, UsableFilesLookLikePrograms) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool want;
  };
  // isUsable puts the lowest byte first, so these four read as 0xFEEDFACF, one of the numbers
  // accepted on macOS; on Linux the one accepted is 0x464C457F.
  std::string macho = "\xcf\xfa\xed\xfe";
  macho.resize(4096, '\0');
  // 1023 and 1024 bytes stand on either side of the smallest size taken for a program. The script
  // is long enough and fails by its first bytes.
  const Case cases[] = {
      {"a program", programBytes(), true},
      {"no file", std::nullopt, false},
      {"500 bytes", elfStart(500), false},
      {"1023 bytes", elfStart(1023), false},
      {"1024 bytes", elfStart(1024), true},
      {"a shell script", kScript, false},
#ifdef __APPLE__
      {"a Mach-O program", macho, true},
#else
      {"a program for another system", macho, false},
#endif
  };
  const std::string path = dir_.path() + "/file";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.bytes) put(path, *c.bytes);
    EXPECT_EQ(HalvoWorkerBundle::isUsable(q(path)), c.want);
  }
  // A folder may be larger than 1024 bytes and can be opened for reading on Linux, but reading
  // bytes from it fails.
  EXPECT_FALSE(HalvoWorkerBundle::isUsable(q(dir_.path()))) << "a folder";
}

TEST_F(WorkerBundleTest, VersionIsWhatTheWorkerPrints) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    mode_t mode;
    std::optional<QString> want;
  };
  // versionOf runs what it is given without asking isUsable, so the script gets to answer 9.9.9.
  // The lone byte 0xce begins a two-byte character: the decoder works without state and counts the
  // missing half as an error instead of waiting for more.
  const Case cases[] = {
      {"a version", reporting("0.3.0\n"), 0755, "0.3.0"},
      {"white space around it", reporting(" \t0.3.0 \r\n\n"), 0755, "0.3.0"},
      {"any text", reporting("version 1 (beta)"), 0755, "version 1 (beta)"},
      {"UTF-8", reporting("1.0 \xce\xb2"), 0755, QString::fromUtf8("1.0 \xce\xb2")},
      {"nothing printed", reporting(""), 0755, std::nullopt},
      {"only white space", reporting(" \n\t"), 0755, std::nullopt},
      {"not UTF-8", reporting("1.0\xff"), 0755, std::nullopt},
      {"a cut-off character", reporting("1.0\xce"), 0755, std::nullopt},
      {"an error exit", kFailsVersion, 0755, std::nullopt},
      {"-version unknown", kPredatesVersion, 0755, std::nullopt},
      {"a script", kScript, 0755, "9.9.9"},
      {"not executable", reporting("0.3.0"), 0644, std::nullopt},
      {"no file", std::nullopt, 0, std::nullopt},
  };
  const std::string path = dir_.path() + "/worker";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    // Without bytes there is no file, and the mode given in the case goes unused.
    if (c.bytes) put(path, *c.bytes, c.mode);
    EXPECT_EQ(HalvoWorkerBundle::versionOf(q(path)), c.want);
  }
}

TEST_F(WorkerBundleTest, AWorkerThatDoesNotAnswerReportsNoVersion) {
  const std::string path = dir_.path() + "/worker";
  put(path, withVersionNote(programBytes(), "hang"));
  // Takes the full 5 seconds that versionOf allows, as the worker does not end by itself.
  EXPECT_EQ(HalvoWorkerBundle::versionOf(q(path)), std::nullopt);
  // Without this check a worker that failed to start would pass too, since it gives the same empty
  // answer.
  EXPECT_EQ(takeRuns(), std::vector<std::string>{path}) << "it was started";
}

// One deadline holds for the whole probe: a worker that closes its output and
// goes on running is killed at it, not waited for.
TEST_F(WorkerBundleTest, AWorkerThatClosesItsOutputAndLingersIsKilledAtTheDeadline) {
  const std::string path = dir_.path() + "/worker";
  put(path, withVersionNote(programBytes(), "linger"));
  EXPECT_EQ(HalvoWorkerBundle::versionOf(q(path)), std::nullopt);
  EXPECT_EQ(takeRuns(), std::vector<std::string>{path}) << "it was killed before it woke";
}

// A probe collects at most 4 KiB and ends a worker that writes more.
TEST_F(WorkerBundleTest, AWorkerThatWritesWithoutEndIsCutOff) {
  const std::string path = dir_.path() + "/worker";
  put(path, withVersionNote(programBytes(), "flood"));
  // The output collected up to the limit is not taken for a version: a worker that was cut off has
  // no good exit status, and versionOf asks for that first.
  EXPECT_EQ(HalvoWorkerBundle::versionOf(q(path)), std::nullopt);
  EXPECT_EQ(takeRuns(), std::vector<std::string>{path}) << "it was ended before its first MiB";
}

TEST(WorkerBundle, CompareReadsTheLeadingNumbersOfEachPart) {
  struct Case {
    const char* a;
    const char* b;
    HalvoOrder want;
  };
  // Empty parts are dropped, not read as 0: 1..2. is 1 and 2, where a 0 between them would make it
  // older than 1.2. The v in v1 leaves that part without leading digits, so it counts as 0. A
  // number too large for 64 signed bits counts as 0 as well, while 9223372036854775807, the
  // largest that fits, is still told from the one below it.
  const Case cases[] = {
      {"0.2.0", "0.2", HalvoOrder::Same},
      {"0.10", "0.9", HalvoOrder::Descending},
      {"0.9", "0.10", HalvoOrder::Ascending},
      {"1.2-beta", "1.2", HalvoOrder::Same},
      {"v1.2", "0.2", HalvoOrder::Same},
      {"0.3.0", "0.2.0", HalvoOrder::Descending},
      {"0.2.0", "0.3.0", HalvoOrder::Ascending},
      {"1..2.", "1.2", HalvoOrder::Same},
      {"", "0.0", HalvoOrder::Same},
      {"1.0.1", "1", HalvoOrder::Descending},
      {"007", "7", HalvoOrder::Same},
      {"1.99999999999999999999", "1.0", HalvoOrder::Same},
      {"1.9223372036854775807", "1.9223372036854775806", HalvoOrder::Descending},
      {"1.\xd9\xa3", "1.0", HalvoOrder::Same},   // an Arabic-Indic three
      {"1.2\xd9\xa3", "1.0", HalvoOrder::Same},  // digits mixed with one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HalvoWorkerBundle::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.want)
        << c.a << " against " << c.b;
  }
}

// A numeral of another script ends a part's number as zero, a character that
// is no numeral ends it where it is; which characters are numerals is Qt's
// QChar::isNumber, for every code point.
TEST(WorkerBundle, CompareTakesNumeralsAsQtDoes) {
  // Starts past ASCII, where the digits and the dot have a meaning of their own in a version.
  for (char32_t c = 0x80; c <= 0x10FFFF; c++) {
    // Surrogates are halves of UTF-16 pairs, not characters, and cannot be turned into valid text.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QString version = QStringLiteral("1.2") + QString::fromUcs4(&c, 1);
    // A numeral makes the second part of the version 0, and 1.0 is the same as 1.0; any other
    // character leaves it at 2, and 1.2 comes after 1.0.
    const HalvoOrder want = QChar::isNumber(c) ? HalvoOrder::Same : HalvoOrder::Descending;
    // Stops at the first mismatch, which keeps one wrong rule from reporting a failure for
    // thousands of characters.
    ASSERT_EQ(HalvoWorkerBundle::compare(version, QStringLiteral("1.0")), want) << std::hex << "U+" << unsigned(c);
  }
}

TEST(WorkerBundle, ThisAppsPlacesComeFromItsProgramAndTheEnvironment) {
  halvo::testing::TempDir dir;
  // Qt's own account of the running program, to hold against the path that ofThisApp() gets from
  // the platform layer. It needs a QCoreApplication to exist.
  const QString programFolder = QCoreApplication::applicationDirPath();
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  {
    ScopedEnv config("XDG_CONFIG_HOME", dir.path());
    auto places = HalvoAppPlaces::ofThisApp();
    EXPECT_EQ(places.executableFolder, programFolder);
    // For a program /x/bin/zuvo this is /x/libexec/zuvo: cleanPath folds the step up, so the two
    // sides compare as plain text.
    EXPECT_EQ(places.resources, QDir::cleanPath(programFolder + "/../libexec/" + program));
    EXPECT_EQ(places.applicationSupport, q(dir.path()));
  }
  // With neither variable set there is no configuration folder to be had, and applicationSupport
  // stays empty, which writablePath() turns into NoApplicationSupport.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(HalvoAppPlaces::ofThisApp().applicationSupport, QString());
}

}  // namespace
