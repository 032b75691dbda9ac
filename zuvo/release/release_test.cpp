// The release that ZuvoReleaseMade made from this build with scripts/release,
// as the updater and a user meet it: the archive's entries, where its programs
// look for libhalvo, its feed entry read and checked by the updater's own
// code, a second signing of the feed, the refusals of scripts/release, and
// scripts/install-user into a HOME of the test's own.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "halvo/base/desktop_entry.hpp"
#include "halvo/base/process.hpp"
#include "halvo/updates/update_feed.hpp"
#include "halvo/updates/update_installation.hpp"
#include "halvo/updates/update_key.hpp"

extern char** environ;

namespace {

const QString kWork = QStringLiteral(ZUVO_RELEASE_WORK);
const QString kVersion = QStringLiteral(ZUVO_RELEASE_VERSION);
const QString kArchive = kWork + QStringLiteral("/dist/zuvo-") + kVersion + QStringLiteral(".tar.gz");
const QString kFeed = kWork + QStringLiteral("/dist/feed.json");

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray publicKey(const char* name) { return readAll(kWork + QStringLiteral("/keys/") + name + ".pub").trimmed(); }

// This process's environment with `changes` (nullopt removes a variable);
// never LD_LIBRARY_PATH, so a program finds its libraries by its RPATH alone.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "LD_LIBRARY_PATH" && !changes.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

halvo::RunOutput runProgram(const std::string& path, std::vector<std::string> args,
                            std::vector<std::string> env = environment()) {
  halvo::SpawnOptions opts;
  opts.path = path;
  opts.args = std::move(args);
  opts.env = std::move(env);
  return halvo::run(opts, halvo::Collect::Separate, halvo::TimeLimit{std::chrono::minutes(2)});
}

std::string script(const char* name) { return std::string(ZUVO_SOURCE_DIR "/scripts/") + name; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The feed's entry for the release, as the updater reads the feed.
UpdateItem releaseEntry() {
  auto items = parseFeed(readAll(kFeed), QUrl(QStringLiteral("http://127.0.0.1:8123/zuvo/feed.json")));
  EXPECT_TRUE(items) << items.error().text();
  if (!items || items->size() != 1) {
    ADD_FAILURE() << "the feed holds no single entry";
    return {};
  }
  return items->front();
}

// The archive unpacked as the updater unpacks it.
void unpack(const QString& into) {
  auto out = runProgram("/usr/bin/tar", {"-x", "-z", "-f", kArchive.toStdString(), "-C", into.toStdString(),
                                         "--no-same-owner", "--no-same-permissions"});
  ASSERT_TRUE(out.status) << out.err;
}

TEST(ZuvoRelease, ArchiveHoldsTheSelfUpdatingLayoutAndNothingElse) {
  auto listed = runProgram("/usr/bin/tar", {"-t", "-z", "-f", kArchive.toStdString()});
  ASSERT_TRUE(listed.status) << listed.err;
  std::set<std::string> files;
  for (const std::string& name : lines(listed.out))
    if (name.back() != '/') files.insert(name);
  const std::string version = kVersion.toStdString();
  const std::set<std::string> expected = {
      "bin/zuvo",
      "lib/libhalvo.so." ZUVO_RELEASE_MAJOR,
      "lib/libhalvo.so." + version,
      "libexec/zuvo/zuvo-worker",
      "libexec/zuvo/zuvo-desktop-entry",
      "share/applications/zuvo.desktop",
      "share/icons/hicolor/scalable/apps/zuvo.svg",
      "share/bash-completion/completions/zuvo",
      // What every installation carries for the desktop's software centre and man.
      "share/man/man1/zuvo.1.gz",
      "share/metainfo/" ZUVO_APPSTREAM_ID ".metainfo.xml",
  };
  EXPECT_EQ(files, expected);

  // What the updater does with a release it has verified: it stages it
  // beside the others, checking its entries and its program.
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  UpdateInstallation installation(root.path(), QStringLiteral("zuvo"));
  auto staged = installation.stage(kArchive, releaseEntry());
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_TRUE(QFileInfo(*staged + QStringLiteral("/libexec/zuvo/zuvo-worker")).isExecutable());
}

// Each program names only folders relative to itself, and one that needs
// libhalvo finds it among them: so a release runs wherever it is unpacked.
TEST(ZuvoRelease, ProgramsLookForLibrariesOnlyBesideThemselves) {
  QTemporaryDir release;
  ASSERT_TRUE(release.isValid());
  ASSERT_NO_FATAL_FAILURE(unpack(release.path()));
  const std::string halvo = "libhalvo.so." ZUVO_RELEASE_MAJOR;
  std::set<std::string> needingHalvo;
  for (const char* file : {"bin/zuvo", "libexec/zuvo/zuvo-worker", "libexec/zuvo/zuvo-desktop-entry"}) {
    SCOPED_TRACE(file);
    const QString path = release.filePath(QString::fromLatin1(file));
    auto dynamic = runProgram("/usr/bin/readelf", {"-d", path.toStdString()});
    ASSERT_TRUE(dynamic.status) << dynamic.err;
    std::vector<std::string> folders;
    bool needsHalvo = false;
    for (const std::string& line : lines(dynamic.out)) {
      const std::string value = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
      if (line.find("(RPATH)") != std::string::npos || line.find("(RUNPATH)") != std::string::npos) {
        for (const QString& folder : QString::fromStdString(value).split(QLatin1Char(':'))) {
          EXPECT_TRUE(folder.startsWith(QLatin1String("$ORIGIN"))) << folder.toStdString();
          folders.push_back(QString(folder).replace(QLatin1String("$ORIGIN"), QFileInfo(path).path()).toStdString());
        }
      }
      if (line.find("(NEEDED)") != std::string::npos && value == halvo) needsHalvo = true;
    }
    if (!needsHalvo) continue;
    needingHalvo.insert(file);
    EXPECT_TRUE(std::ranges::any_of(folders, [&](const std::string& f) { return QFileInfo::exists(QString::fromStdString(f + "/" + halvo)); }))
        << "libhalvo is in none of its folders";
  }
  EXPECT_TRUE(needingHalvo.contains("bin/zuvo"));
}

TEST(ZuvoRelease, FeedEntryIsAcceptedByTheUpdaterForItsVersionAndKeyOnly) {
  const UpdateItem item = releaseEntry();
  const QByteArray archive = readAll(kArchive);
  EXPECT_EQ(item.versionText(), kVersion);
  EXPECT_EQ(item.url, QUrl(QStringLiteral("http://127.0.0.1:8123/zuvo/zuvo-") + kVersion + QStringLiteral(".tar.gz")));
  EXPECT_EQ(item.size, archive.size());
  EXPECT_EQ(item.sha256, QCryptographicHash::hash(archive, QCryptographicHash::Sha256));

  QVersionNumber next(item.version.majorVersion(), item.version.minorVersion(), item.version.microVersion() + 1);
  struct Case {
    const char* name;
    const char* key;
    QVersionNumber version;
    bool accepted;
  };
  const Case cases[] = {
      {"as released", "release", item.version, true},
      {"relabelled as the next version", "release", next, false},
      {"checked with another key", "stranger", item.version, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = UpdateKey::fromBase64(publicKey(c.key));
    ASSERT_TRUE(key) << key.error().text();
    UpdateItem offered = item;
    offered.version = c.version;
    auto verified = key->verify(offered);
    EXPECT_EQ(bool(verified), c.accepted);
    if (!verified) {
      EXPECT_EQ(verified.error().text(), "version " + c.version.toString().toStdString() +
                                             " in the list of updates is not signed with the app's key");
    }
  }
}

TEST(ZuvoRelease, SigningAgainReplacesOnlyTheEntryOfTheSameVersion) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString feed = dir.filePath(QStringLiteral("feed.json"));
  ASSERT_TRUE(QFile::copy(kFeed, feed));
  auto sign = [&](const char* key, const QString& version) {
    auto out = runProgram(HALVO_RELEASE, {"sign", "--key", (kWork + "/keys/" + key + ".pem").toStdString(), "--archive",
                                          kArchive.toStdString(), "--version", version.toStdString(), "--url",
                                          "zuvo-" + version.toStdString() + ".tar.gz", "--feed", feed.toStdString()});
    EXPECT_TRUE(out.status) << out.err;
  };
  sign("release", QStringLiteral("99.0.0"));
  sign("stranger", kVersion);

  auto items = parseFeed(readAll(feed), QUrl(QStringLiteral("http://127.0.0.1:8123/feed.json")));
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].versionText(), QStringLiteral("99.0.0"));
  EXPECT_TRUE(UpdateKey::fromBase64(publicKey("release"))->verify((*items)[0]));
  EXPECT_EQ((*items)[1].versionText(), kVersion);
  EXPECT_EQ((*items)[1].url, QUrl(QStringLiteral("http://127.0.0.1:8123/zuvo-") + kVersion + ".tar.gz"));
  EXPECT_TRUE(UpdateKey::fromBase64(publicKey("stranger"))->verify((*items)[1]));
  EXPECT_FALSE(UpdateKey::fromBase64(publicKey("release"))->verify((*items)[1]));
}

TEST(ZuvoRelease, ReleaseRefusesToRunWithoutAKeyThatSigns) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile notAKey(dir.filePath(QStringLiteral("not-a-key.pem")));
  ASSERT_TRUE(notAKey.open(QIODevice::WriteOnly));
  notAKey.write("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
  notAKey.close();
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::string said;
  };
  const Case cases[] = {
      {"no key", std::nullopt, "release: no signing key: set ZUVO_SIGNING_KEY"},
      {"a key file that is not there", dir.filePath("missing.pem").toStdString(), "is not a readable file"},
      {"a key inside the source tree", ZUVO_SOURCE_DIR "/README.md", "is inside the source tree where a commit can take it"},
      {"a file that holds no key", notAKey.fileName().toStdString(), "holds no private key in PEM"},
  };
  const QString out = dir.filePath(QStringLiteral("dist"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = runProgram(script("release"), {},
                          environment({{"ZUVO_SIGNING_KEY", c.key},
                                       {"ZUVO_RELEASE_BUILD", ZUVO_BUILD_DIR},
                                       {"ZUVO_RELEASE_PREBUILT", "1"},
                                       {"ZUVO_RELEASE_OUT", out.toStdString()}}));
    EXPECT_FALSE(run.status);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_FALSE(QFileInfo::exists(out)) << "something was made";
  }
}

TEST(ZuvoRelease, InstallUserMakesTheLayoutTheUpdaterReplacesAndAMenuEntryForIt) {
  struct Case {
    const char* name;
    const char* home;                   // below the test's folder
    std::optional<std::string> xdgData;  // below the test's folder
    const char* data;                   // where the entry and icon go, below the test's folder
  };
  const Case cases[] = {
      {"a home with a space and quotes", "my \"home\" folder", std::nullopt, "my \"home\" folder/.local/share"},
      {"XDG_DATA_HOME set", "home", "data", "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QString::fromUtf8(c.home));
    ASSERT_TRUE(QDir().mkpath(home));
    const auto env = environment({{"HOME", home.toStdString()},
                                  {"XDG_DATA_HOME", c.xdgData ? std::optional(dir.filePath(QString::fromStdString(
                                                                                  *c.xdgData)).toStdString())
                                                              : std::nullopt}});
    // Twice: installing the same version again replaces it.
    for (int time = 1; time <= 2; ++time) {
      auto installed = runProgram(script("install-user"), {kArchive.toStdString()}, env);
      ASSERT_TRUE(installed.status) << installed.err;
    }

    const QString root = home + QStringLiteral("/.local/opt/zuvo");
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(),
              root + QStringLiteral("/release-") + kVersion);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("current"), QStringLiteral("release-") + kVersion}));
    const QString program = root + QStringLiteral("/current/bin/zuvo");
    // The updater sees an installation that can replace itself.
    const UpdateInstallation installation = UpdateInstallation::ofProgram(program);
    EXPECT_EQ(installation.root(), QFileInfo(root).canonicalFilePath());
    EXPECT_EQ(installation.blockedSentence(releaseEntry()), QString());

    const QString data = dir.filePath(QString::fromUtf8(c.data));
    std::optional<std::vector<std::string>> exec;
    for (const QByteArray& line : readAll(data + QStringLiteral("/applications/zuvo.desktop")).split('\n'))
      if (line.startsWith("Exec=")) exec = halvo::desktop_entry::execArguments(line.mid(5).toStdString());
    EXPECT_EQ(exec, std::optional(std::vector<std::string>{program.toStdString()}));
    EXPECT_EQ(readAll(data + QStringLiteral("/icons/hicolor/scalable/apps/zuvo.svg")),
              readAll(QStringLiteral(ZUVO_SOURCE_DIR "/zuvo/app/icons/zuvo.svg")));
    // The commands' completion, through `current`, so that it follows updates.
    EXPECT_EQ(QFileInfo(data + QStringLiteral("/bash-completion/completions/zuvo")).symLinkTarget(),
              root + QStringLiteral("/current/share/bash-completion/completions/zuvo"));
    EXPECT_EQ(readAll(data + QStringLiteral("/bash-completion/completions/zuvo")),
              readAll(QStringLiteral(ZUVO_SOURCE_DIR "/zuvo/app/cli/zuvo.bash")));

    auto version = runProgram(program.toStdString(), {"--version"}, env);
    ASSERT_TRUE(version.status) << version.err;
    EXPECT_EQ(version.out, "zuvo " + kVersion.toStdString() + "\n");
  }
}

}  // namespace
