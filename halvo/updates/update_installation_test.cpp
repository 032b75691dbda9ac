/*
 * These tests run updates on real folders: archives are written to a temporary folder, the
 * system's tar unpacks them, and the results are read back from disk. A download goes through
 * stage, which unpacks it into a new release folder, and then swapIn, which points `current` at
 * that folder and clears out older releases. An UpdateInstallation notes the running release when
 * it is constructed, so it has to exist before the first swap. Each test that needs an installed
 * copy makes its own.
 */
#include "halvo/updates/update_installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::InstalledCopy;
using halvo::testing::releaseArchive;
using halvo::testing::releaseEntries;
using halvo::testing::TarEntry;
using halvo::testing::tarGz;

// The file is closed when f goes out of scope, so tar, a separate process, finds all the bytes.
// EXPECT_TRUE is used because a failing ASSERT_TRUE returns without a value, which a function
// returning QString does not allow.
QString written(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

// The version is enough: stage and blockedSentence read nothing else of the item.
UpdateItem version(int a, int b, int c) { return UpdateItem{QVersionNumber(a, b, c)}; }

TEST(UpdateInstallation, StagesBesideTheCurrentVersionAndSwapsInOneStep) {
  InstalledCopy copy;
  QTemporaryDir downloads;
  UpdateInstallation installation = copy.installation();
  ASSERT_EQ(installation.blockedSentence(version(1, 1, 0)), QString());

  auto staged = installation.stage(written(downloads.filePath(QStringLiteral("a.tar.gz")), releaseArchive("new")),
                                   version(1, 1, 0));
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(copy.app(), "old");  // staging leaves the current version alone
  // The rest of the name is the random part that replaces XXXXXX, so only the start can be
  // compared.
  EXPECT_TRUE(QFileInfo(*staged).fileName().startsWith(QStringLiteral("release-1.1.0-")));
  // The folder begins as 0700 and is opened to 0755 only after its program has passed the check,
  // so execute permission for others shows that this last step ran.
  EXPECT_EQ(QFileInfo(*staged).permissions() & QFileDevice::ExeOther, QFileDevice::ExeOther);

  ASSERT_TRUE(installation.swapIn(*staged));
  EXPECT_EQ(copy.app(), "new");
  EXPECT_EQ(installation.currentTarget(), QFileInfo(*staged).canonicalFilePath());
  // release-1.0.0 is no longer current but stays, as it was the running release when the
  // installation was constructed.
  EXPECT_EQ(copy.entries(), (QStringList{QStringLiteral("current"), QStringLiteral("release-1.0.0"),
                                         QFileInfo(*staged).fileName()}));
}

// 1.0.0 runs, 1.9.0 is installed, then 2.0.0 in the same run: the version
// the app runs from stays, the one between goes.
TEST(UpdateInstallation, ASecondUpdateInOneRunKeepsTheVersionTheAppRunsFrom) {
  InstalledCopy copy;
  QTemporaryDir downloads;
  // One object must serve both swaps. A new one made after the first would take 1.9.0 for the
  // running release, and the second swap would then remove 1.0.0.
  UpdateInstallation installation = copy.installation();
  QStringList staged;
  for (auto [name, v] : {std::pair{"1.9.0", version(1, 9, 0)}, std::pair{"2.0.0", version(2, 0, 0)}}) {
    auto folder = installation.stage(
        written(downloads.filePath(QLatin1String(name)), releaseArchive(QByteArray("new ") + name)), v);
    ASSERT_TRUE(folder) << folder.error().text();
    ASSERT_TRUE(installation.swapIn(*folder));
    staged << QFileInfo(*folder).fileName();
  }
  EXPECT_EQ(copy.app(), "new 2.0.0");
  EXPECT_EQ(copy.entries(), (QStringList{QStringLiteral("current"), QStringLiteral("release-1.0.0"), staged[1]}));
  // Read by its release folder, since `current` now leads to 2.0.0.
  QFile running(copy.root() + QStringLiteral("/release-1.0.0/bin/app"));
  ASSERT_TRUE(running.open(QIODevice::ReadOnly));
  EXPECT_EQ(running.readAll(), "old");
}

// Each archive is a release but for one entry an app never ships, or one it
// lacks; none is staged and nothing of it is left.
TEST(UpdateInstallation, AnArchiveWithWhatAnAppNeverShipsIsRefused) {
  const std::string setId =
      "the update was refused because it contains an entry that would run with its owner's or group's rights "
      "(setuid or setgid)";
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string want;
  };
  // The extra entries follow a complete release, so nothing but them can cause the refusal, and
  // the check has to read the listing past its good lines to find them.
  auto plus = [](std::vector<TarEntry> more) {
    std::vector<TarEntry> all = releaseEntries("new");
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The digit is tar's entry type: 0 a file, 2 a symbolic link, 3 and 4 character and block
  // devices, 5 a folder, 6 a FIFO. Devices, FIFOs and set-id entries are refused from the listing,
  // before any folder is made: 04755 is listed as -rwsr-xr-x, with the s at place 3, and 02755
  // puts it at place 6. The last four cases are unpacked first and then fail checkProgram, so
  // their folder has to be removed. The link fails although bin/real could run, because lstat
  // looks at the link itself.
  const Case cases[] = {
      {"a character device", plus({{"dev/", '5'}, {"dev/null2", '3', 0666}}),
       "the update was refused because it contains a device file"},
      {"a block device", plus({{"disk", '4', 0660}}), "the update was refused because it contains a device file"},
      {"a FIFO", plus({{"bin/pipe", '6', 0644}}), "the update was refused because it contains a named pipe (FIFO)"},
      {"a setuid program", {{"bin/", '5', 0755}, {"bin/app", '0', 04755, "new"}}, setId},
      {"a setgid program", plus({{"bin/helper", '0', 02755, "x"}}), setId},
      {"a setgid folder", {{"bin/", '5', 02755}, {"bin/app", '0', 0755, "new"}}, setId},
      {"no program", {{"share/", '5'}, {"share/app", '0', 0755, "new"}},
       "the update was refused because it holds no program at bin/app"},
      {"a program that cannot run", {{"bin/", '5'}, {"bin/app", '0', 0644, "new"}},
       "the update was refused because bin/app in it is not an executable file"},
      {"a link for the program", {{"bin/", '5'}, {"bin/real", '0', 0755, "new"}, {"bin/app", '2', 0777, "real"}},
       "the update was refused because bin/app in it is not an executable file"},
      {"a folder for the program", {{"bin/", '5'}, {"bin/app/", '5'}},
       "the update was refused because bin/app in it is not an executable file"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that leftovers of one cannot show up in the next.
    InstalledCopy copy;
    QTemporaryDir downloads;
    auto staged = copy.installation().stage(written(downloads.filePath(QStringLiteral("a.tar.gz")), tarGz(c.entries)),
                                            version(1, 1, 0));
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(staged.error().text(), c.want) << c.name;
    EXPECT_EQ(copy.entries(), (QStringList{QStringLiteral("current"), QStringLiteral("release-1.0.0")})) << c.name;
    EXPECT_EQ(copy.app(), "old") << c.name;
  }
}

// Files are the user's, with the permissions the user's umask leaves, not
// those or the owner the archive gives (which root's tar would keep).
TEST(UpdateInstallation, UnpackedFilesAreTheUsersWithTheUmasksPermissions) {
  InstalledCopy copy;
  QTemporaryDir downloads;
  // The umask belongs to the whole process and tar inherits it, so it is set before stage and put
  // back before an ASSERT can leave the test.
  const mode_t before = ::umask(022);
  auto staged = copy.installation().stage(
      written(downloads.filePath(QStringLiteral("a.tar.gz")),
              tarGz({{"bin/", '5', 0777}, {"bin/app", '0', 0777, "new"}, {"bin/data", '0', 0666, "d"}})),
      version(1, 1, 0));
  ::umask(before);
  ASSERT_TRUE(staged) << staged.error().text();
  // With umask 022, 0777 becomes 0755 and 0666 becomes 0644.
  for (auto [name, mode] : {std::pair{"/bin", 0755}, std::pair{"/bin/app", 0755}, std::pair{"/bin/data", 0644}}) {
    struct stat st{};
    ASSERT_EQ(::lstat((*staged + QLatin1String(name)).toLocal8Bit().constData(), &st), 0) << name;
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a stray
    // one would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
  }
}

TEST(UpdateInstallation, AnArchiveThatCannotBeUnpackedLeavesNothingBehind) {
  InstalledCopy copy;
  QTemporaryDir downloads;
  UpdateInstallation installation = copy.installation();
  // These bytes are not gzip data, so tar already fails at listing them and no release folder is
  // made.
  auto staged = installation.stage(written(downloads.filePath(QStringLiteral("a.tar.gz")), "not an archive"),
                                   version(1, 1, 0));
  ASSERT_FALSE(staged);
  // What follows the prefix is tar's own last line or its exit status, so only the start is
  // compared.
  EXPECT_TRUE(staged.error().text().starts_with("the update could not be unpacked: ")) << staged.error().text();
  EXPECT_EQ(copy.entries(), (QStringList{QStringLiteral("current"), QStringLiteral("release-1.0.0")}));
  EXPECT_EQ(copy.app(), "old");
}

TEST(UpdateInstallation, SaysHowToUpdateWhereItCannotItself) {
  QTemporaryDir plain;
  const QString tail = QStringLiteral(
      "; install the new version the way this copy was installed, for example with the system's package manager.");
  EXPECT_EQ(UpdateInstallation().blockedSentence(version(1, 1, 0)),
            QStringLiteral("Version 1.1.0 is available, but this copy cannot update itself because it was not "
                           "installed as a copy that updates itself") + tail);
  // The folder exists but has no `current` link, which is looked for before write access is.
  EXPECT_EQ(UpdateInstallation(plain.path()).blockedSentence(version(1, 1, 0)),
            QStringLiteral("Version 1.1.0 is available, but this copy cannot update itself because %1 holds no "
                           "current version").arg(plain.path()) + tail);
}

TEST(UpdateInstallation, IsFoundFromTheProgramItRuns) {
  InstalledCopy copy;
  // ofProgram returns a path with links resolved, so the expected root is resolved too; the
  // temporary folder may itself lie behind a link.
  const QString root = QFileInfo(copy.root()).canonicalFilePath();
  // Resolving `current` turns this into release-1.0.0/bin/app, so both spellings climb to the same
  // release folder, the one `current` leads to.
  EXPECT_EQ(UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/current/bin/app")).root(), root);
  EXPECT_EQ(UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/release-1.0.0/bin/app")).root(), root);
  // A copy beside the current one, or anywhere else, updates nothing.
  QDir(copy.root()).mkpath(QStringLiteral("elsewhere/bin"));
  written(copy.root() + QStringLiteral("/elsewhere/bin/app"), "other");
  // Here the folder above bin is elsewhere, while `current` leads to release-1.0.0; they differ,
  // so the result has an empty root.
  EXPECT_EQ(UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/elsewhere/bin/app")).root(), QString());
  EXPECT_EQ(UpdateInstallation::ofProgram(QStringLiteral("/usr/bin/tar")).root(), QString());

  // Its releases must hold the program by the name it runs under.
  QTemporaryDir downloads;
  const UpdateInstallation found = UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/current/bin/app"));
  EXPECT_TRUE(found.stage(written(downloads.filePath(QStringLiteral("a")), releaseArchive("new")), version(1, 1, 0)));
  // A sound archive, but its program is called zuvo, while the installation was found through one
  // called app.
  auto other = found.stage(written(downloads.filePath(QStringLiteral("b")), tarGz({{"bin/", '5'}, {"bin/zuvo"}})),
                           version(1, 2, 0));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "the update was refused because it holds no program at bin/app");
}

}  // namespace
