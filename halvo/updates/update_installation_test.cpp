#include "halvo/updates/update_installation.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/update_fixture.hpp"

namespace {

using halvo::testing::InstalledCopy;
using halvo::testing::releaseArchive;

QString written(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

UpdateItem version(int a, int b, int c) { return UpdateItem{QVersionNumber(a, b, c)}; }

TEST(UpdateInstallation, StagesBesideTheCurrentVersionAndSwapsInOneStep) {
  InstalledCopy copy;
  QTemporaryDir downloads;
  UpdateInstallation installation(copy.root());
  ASSERT_EQ(installation.blockedSentence(version(1, 1, 0)), QString());

  auto staged = installation.stage(written(downloads.filePath(QStringLiteral("a.tar.gz")), releaseArchive("new")),
                                   version(1, 1, 0));
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(copy.app(), "old");  // staging leaves the current version alone
  EXPECT_TRUE(QFileInfo(*staged).fileName().startsWith(QStringLiteral("release-1.1.0-")));
  EXPECT_EQ(QFileInfo(*staged).permissions() & QFileDevice::ExeOther, QFileDevice::ExeOther);

  ASSERT_TRUE(installation.swapIn(*staged));
  EXPECT_EQ(copy.app(), "new");
  EXPECT_EQ(installation.currentTarget(), QFileInfo(*staged).canonicalFilePath());
  EXPECT_EQ(copy.entries(), (QStringList{QStringLiteral("current"), QStringLiteral("release-1.0.0"),
                                         QFileInfo(*staged).fileName()}));

  // A third version: the one it replaces stays, the one before that goes.
  auto third = installation.stage(written(downloads.filePath(QStringLiteral("b.tar.gz")), releaseArchive("newer")),
                                  version(1, 2, 0));
  ASSERT_TRUE(third) << third.error().text();
  ASSERT_TRUE(installation.swapIn(*third));
  EXPECT_EQ(copy.app(), "newer");
  EXPECT_EQ(copy.entries(), (QStringList{QStringLiteral("current"), QFileInfo(*staged).fileName(),
                                         QFileInfo(*third).fileName()}));
}

TEST(UpdateInstallation, AnArchiveThatCannotBeUnpackedLeavesNothingBehind) {
  InstalledCopy copy;
  QTemporaryDir downloads;
  UpdateInstallation installation(copy.root());
  auto staged = installation.stage(written(downloads.filePath(QStringLiteral("a.tar.gz")), "not an archive"),
                                   version(1, 1, 0));
  ASSERT_FALSE(staged);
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
  EXPECT_EQ(UpdateInstallation(plain.path()).blockedSentence(version(1, 1, 0)),
            QStringLiteral("Version 1.1.0 is available, but this copy cannot update itself because %1 holds no "
                           "current version").arg(plain.path()) + tail);
}

TEST(UpdateInstallation, IsFoundFromTheProgramItRuns) {
  InstalledCopy copy;
  const QString root = QFileInfo(copy.root()).canonicalFilePath();
  EXPECT_EQ(UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/current/bin/app")).root(), root);
  EXPECT_EQ(UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/release-1.0.0/bin/app")).root(), root);
  // A copy beside the current one, or anywhere else, updates nothing.
  QDir(copy.root()).mkpath(QStringLiteral("elsewhere/bin"));
  written(copy.root() + QStringLiteral("/elsewhere/bin/app"), "other");
  EXPECT_EQ(UpdateInstallation::ofProgram(copy.root() + QStringLiteral("/elsewhere/bin/app")).root(), QString());
  EXPECT_EQ(UpdateInstallation::ofProgram(QStringLiteral("/usr/bin/tar")).root(), QString());
}

}  // namespace
