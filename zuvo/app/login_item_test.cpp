// The login item over a private configuration folder, and the autostart
// entry's quoting.

#include "zuvo/app/login_item.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "halvo/client/installation.hpp"
#include "halvo/testing/release_layout.hpp"
#include "zuvo/app/login_item_entry.hpp"
#include "zuvo/app/testing/private_config.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::ReleaseLayout;
using testing::PrivateConfig;

// The program an autostart entry opens, as written in its Exec line.
std::optional<QString> entryProgram(const PrivateConfig& config) {
  QFile entry(config.entry());
  if (!entry.open(QIODevice::ReadOnly)) return std::nullopt;
  // mid(5) drops the five characters of "Exec=", leaving the value alone for execProgram(). Groups
  // are ignored here, which is enough for entries with a single group.
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n'))
    if (line.startsWith("Exec=")) return autostart::execProgram(line.mid(5));
  return std::nullopt;
}

// This test program, copied into release folders as their zuvo.
std::string self() { return QCoreApplication::applicationFilePath().toStdString(); }

HalvoInstallation installationOf(const std::string& program) {
  return HalvoInstallation::ofProgram(QString::fromStdString(program));
}

TEST(LoginItemTest, SetMakesAndRemovesTheAutostartEntry) {
  PrivateConfig config;
  LoginItem item;
  EXPECT_FALSE(item.enabled());
  EXPECT_FALSE(item.hasProblem());

  item.set(true);
  EXPECT_TRUE(item.enabled());
  EXPECT_FALSE(item.hasProblem());
  QFile entry(config.entry());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
  // The newlines at both ends pin the whole line, so an extra argument or a missing flag fails the
  // check.
  EXPECT_TRUE(text.contains("\nExec=" + autostart::execValue(QCoreApplication::applicationFilePath()) + " --login\n"))
      << "a start at login says so: " << text.toStdString();
  EXPECT_EQ(QDir(config.autostart()).entryList(QDir::Files), QStringList{"zuvo.desktop"}) << "no file left beside it";
  EXPECT_TRUE(LoginItem().enabled()) << "a new item reads it";

  item.set(false);
  EXPECT_FALSE(item.enabled());
  EXPECT_FALSE(QFile::exists(config.entry()));
  // The file is already gone, so this takes the ENOENT path in remove(), which must not count as a
  // refusal.
  item.set(false);
  EXPECT_FALSE(item.hasProblem()) << "removing what is not there succeeds";
}

// The entry opens `current`, so after an update it opens the new release, and
// both the copy still running the old release and the new one read it as on.
TEST(LoginItemTest, TheEntryOfASelfUpdatingInstallationOpensCurrentBeforeAndAfterAnUpdate) {
  PrivateConfig config;
  ReleaseLayout layout;
  layout.addRelease("release-1", self(), "zuvo");
  layout.makeCurrent("release-1");
  // Made through the `current` path while release-1 is the current one; the item keeps the paths
  // it worked out here for the rest of the test.
  LoginItem running(installationOf(layout.viaCurrent("zuvo")));
  running.set(true);
  ASSERT_TRUE(running.enabled());
  const QString current = QString::fromStdString(layout.viaCurrent("zuvo"));
  EXPECT_EQ(entryProgram(config), current);

  // The path of the new release's own program, not the one through `current`; the checks below
  // need the two to differ.
  const std::string after = layout.addRelease("release-2", self(), "zuvo");
  layout.makeCurrent("release-2");
  // The entry still holds the path this item stored as its start path, so moving `current` to
  // release-2 leaves it on.
  running.refresh();
  EXPECT_TRUE(running.enabled()) << "the copy of the release before";
  LoginItem updated(installationOf(after));
  EXPECT_TRUE(updated.enabled()) << "the copy of the new release";
  EXPECT_EQ(entryProgram(config), current);
  // canonicalFilePath() follows links, so the unchanged text in the entry is shown to lead to the
  // release-2 program.
  EXPECT_EQ(QFileInfo(current).canonicalFilePath().toStdString(), after) << "at login the new release starts";

  updated.set(false);
  EXPECT_FALSE(updated.enabled());
  EXPECT_FALSE(QFile::exists(config.entry()));
}

// An entry that names the program's own release, as earlier versions wrote
// it, reads as on; turning the switch on rewrites it to open `current`.
TEST(LoginItemTest, AnEntryNamingTheProgramItselfReadsAsOnUntilItIsRewrittenToCurrent) {
  PrivateConfig config;
  ReleaseLayout layout;
  const std::string program = layout.addRelease("release-1", self(), "zuvo");
  layout.makeCurrent("release-1");
  const QString current = QString::fromStdString(layout.viaCurrent("zuvo"));
  struct Row {
    const char* name;
    QString opens;
    bool want;
  };
  // The item below is made from release-1's own path, so it accepts two texts: that path and the
  // one through `current`. The release-0 row shows that sharing a root is not enough, since paths
  // are compared whole.
  const Row rows[] = {
      {"the start path", current, true},
      {"the program itself", QString::fromStdString(program), true},
      {"another release of the same root", QString::fromStdString(layout.program("release-0", "zuvo")), false},
      {"another program", "/usr/bin/zuvo", false},
  };
  // One item serves all the rows, so each result depends on refresh() replacing what the row
  // before left in enabled_.
  LoginItem item(installationOf(program));
  for (const Row& row : rows) {
    config.write(config.entry(), autostart::entryText(row.opens).toUtf8());
    item.refresh();
    EXPECT_EQ(item.enabled(), row.want) << row.name;
  }

  // The last row left an entry for another program. This puts back the one with the program's own
  // path, so that set(true) starts from an entry that already reads as on and must still rewrite
  // it.
  config.write(config.entry(), autostart::entryText(QString::fromStdString(program)).toUtf8());
  item.refresh();
  item.set(true);
  EXPECT_TRUE(item.enabled());
  EXPECT_EQ(entryProgram(config), current);
}

TEST(LoginItemTest, ARefusedChangeSaysSoUntilAChangeSucceeds) {
  PrivateConfig config;
  // A file where the autostart folder belongs refuses every write, whoever runs the test.
  config.write(config.autostart(), "not a folder");
  // Reading beneath a plain file fails, so the item starts as off, and without a problem, because
  // only set() records one.
  LoginItem item;
  int problems = 0;
  QObject::connect(&item, &LoginItem::problemChanged, [&] { ++problems; });

  item.set(true);
  // The failed set() still ended in refresh(), which found no entry to read.
  EXPECT_FALSE(item.enabled()) << "what is on disk";
  ASSERT_TRUE(item.hasProblem());
  const std::string problem = item.problem().toStdString();
  EXPECT_TRUE(problem.starts_with("Linux did not allow this. ")) << problem;
  EXPECT_NE(problem.find(config.autostart().toStdString()), std::string::npos) << "the error names the path";
  // One signal for the change from no problem to a problem; the successful set() below clears it
  // and brings the count to 2.
  EXPECT_EQ(problems, 1);

  // With the file out of the way, install() can make the folder itself and write the entry.
  ASSERT_TRUE(QFile::remove(config.autostart()));
  item.set(true);
  EXPECT_TRUE(item.enabled());
  EXPECT_FALSE(item.hasProblem());
  EXPECT_EQ(item.problem(), "");
  EXPECT_EQ(problems, 2);
}

TEST(LoginItemTest, RefreshReadsWhatChangedOnDisk) {
  PrivateConfig config;
  // The text ends in a newline, so the rows below can append a Hidden line that still falls in the
  // [Desktop Entry] group.
  const QByteArray mine = autostart::entryText(QCoreApplication::applicationFilePath()).toUtf8();
  struct Row {
    const char* name;
    QByteArray entry;
    bool want;
  };
  // Hidden switches an entry off only with the value true. The row with [Desktop Action x] has the
  // right Exec value in a group that opens() skips, so it must read as off.
  const Row rows[] = {
      {"this app's entry", mine, true},
      {"hidden", mine + "Hidden=true\n", false},
      {"not hidden", mine + "Hidden=false\n", true},
      {"another program", autostart::entryText("/usr/bin/other").toUtf8(), false},
      {"Exec in another group", "[Desktop Action x]\nExec=" + autostart::execValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n", false},
      {"not an entry", "", false},
  };
  LoginItem item;
  for (const Row& row : rows) {
    config.write(config.entry(), row.entry);
    item.refresh();
    EXPECT_EQ(item.enabled(), row.want) << row.name;
  }
  // The last row left no usable entry, so the switch is turned on properly before the file is
  // taken away.
  item.set(true);
  ASSERT_TRUE(item.enabled());
  ASSERT_TRUE(QFile::remove(config.entry()));
  // enabled() returns the stored value and does not touch the disk, so the removal shows only
  // after refresh().
  EXPECT_TRUE(item.enabled()) << "until it looks again";
  item.refresh();
  EXPECT_FALSE(item.enabled()) << "removed behind its back";
}

TEST(LoginItemTest, TheEntryQuotesThePathOfItsProgram) {
  struct Row {
    QString program;
    QString exec;
  };
  // Two layers of escaping add up here. Inside the quotes a reserved character gets a backslash,
  // and then each backslash is doubled as in any string value: "q" becomes \"q\" and then \\"q\\",
  // and one backslash becomes two and then four. A line break needs only the second layer, giving
  // \n with a single backslash. A percent sign is doubled and does not call for quotes by itself.
  const Row rows[] = {
      {"/opt/zuvo/zuvo", "/opt/zuvo/zuvo"},
      {"/home/a b/zuvo", R"("/home/a b/zuvo")"},
      {"/home/it's/zuvo", R"("/home/it's/zuvo")"},
      {R"(/home/"q"/zuvo)", R"("/home/\\"q\\"/zuvo")"},
      {R"(/home/back\slash/zuvo)", R"("/home/back\\\\slash/zuvo")"},
      {"/home/$HOME/`x`/zuvo", R"("/home/\\$HOME/\\`x\\`/zuvo")"},
      {"/home/100%/zuvo", "/home/100%%/zuvo"},
      {"/home/a=b;c/zuvo", R"("/home/a=b;c/zuvo")"},
      {"/home/line\nbreak/zuvo", R"("/home/line\nbreak/zuvo")"},
  };
  // Each row is checked both ways, so that what execValue() writes is read back by execProgram()
  // as the same path.
  for (const Row& row : rows) {
    EXPECT_EQ(autostart::execValue(row.program), row.exec) << row.program.toStdString();
    EXPECT_EQ(autostart::execProgram(row.exec), row.program) << row.exec.toStdString();
  }
  // An opening quote with no closing one makes the value unreadable, which gives none and not a
  // guess at the path.
  EXPECT_EQ(autostart::execProgram(R"("/unterminated)"), std::nullopt);
  // Arguments after the program are dropped, which is what lets opens() match an entry that
  // carries --login.
  EXPECT_EQ(autostart::execProgram(R"(/usr/bin/x --flag)"), "/usr/bin/x");
}

}  // namespace
}  // namespace zuvo::app
