#include "halvo/updates/update_installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/process.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/base/text.hpp"

namespace {

const QString kCurrent = QStringLiteral("current");
const QString kReleasePrefix = QStringLiteral("release-");

// Unpacking a verified archive of the app takes moments; a tar that hangs is
// ended rather than left holding the update.
constexpr auto kUnpackLimit = std::chrono::minutes(5);

QString tarProgram() {
  QString found = QStandardPaths::findExecutable(QStringLiteral("tar"));
  return found.isEmpty() ? QStringLiteral("/usr/bin/tar") : found;
}

QString howInstead(const UpdateItem& item, const QString& why) {
  return QStringLiteral("Version %1 is available, but this copy cannot update itself because %2; install the new "
                        "version the way this copy was installed, for example with the system's package manager.")
      .arg(item.versionText(), why);
}

// Runs the system's tar on a verified archive, with a time limit.
halvo::RunOutput runTar(std::vector<std::string> args, halvo::Collect collect) {
  halvo::SpawnOptions tar;
  tar.path = tarProgram().toStdString();
  tar.args = std::move(args);
  return halvo::run(tar, collect, halvo::TimeLimit{kUnpackLimit});
}

// Why tar failed: the last line it wrote, else how it ended.
halvo::Error tarFailure(const halvo::RunOutput& out, std::string_view said) {
  std::string line = halvo::lastLine(said);
  return halvo::wrapErrors("the update could not be unpacked: {}", line.empty() ? out.status.error() : halvo::Error(line));
}

halvo::Error refused(std::string_view because) { return halvo::formatError("the update was refused because {}", because); }

// Reads tar's verbose listing, one entry a line ("drwxr-xr-x 0/0 0 date time
// name", names escaped so that none spans two lines): only the entry's type
// (the first character) and its owner's and group's execute places, where an
// s or S means setuid or setgid, are read. Files, folders and links pass.
halvo::Result<void> checkListing(std::string_view listing) {
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (line.empty()) continue;
    if (line.size() < 10) return halvo::fail(refused("its list of contents cannot be read"));
    switch (line[0]) {
      case '-': case 'd': case 'l': case 'h':
        break;
      case 'c': case 'b':
        return halvo::fail(refused("it contains a device file"));
      case 'p':
        return halvo::fail(refused("it contains a named pipe (FIFO)"));
      default:
        return halvo::fail(refused("it contains an entry that is not a file, a folder or a link"));
    }
    for (std::size_t place : {3, 6})
      if (line[place] == 's' || line[place] == 'S')
        return halvo::fail(refused("it contains an entry that would run with its owner's or group's rights "
                                   "(setuid or setgid)"));
  }
  return {};
}

// Refuses, before anything is unpacked, an archive whose entries an app
// never ships. The archive's own entries are read rather than what tar
// unpacks: unpacking without the archive's permissions drops setuid and
// setgid bits, so only the listing still shows them, and a device is never
// made, whoever unpacks.
halvo::Result<void> checkArchive(const QString& archive) {
  halvo::RunOutput out =
      runTar({"-t", "-v", "-z", "-f", archive.toStdString(), "--quoting-style=escape"}, halvo::Collect::Separate);
  if (!out.status) return halvo::fail(tarFailure(out, out.err));
  return checkListing(out.out);
}

halvo::Result<void> unpack(const QString& archive, const std::string& folder) {
  halvo::RunOutput out = runTar({"-x", "-z", "-f", archive.toStdString(), "-C", folder, "--no-same-owner",
                                 "--no-same-permissions"},
                                halvo::Collect::Combined);
  if (!out.status) return halvo::fail(tarFailure(out, out.out));
  return {};
}

// A link to `target` under a new name in `folder`; the name.
halvo::Result<std::string> newLink(const std::string& folder, const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    std::string path = folder + "/.current-" + std::to_string(QRandomGenerator::global()->generate());
    auto made = halvo::makeSymlink(target, path);
    if (made) return path;
    if (made.error().errnoValue() != EEXIST || attempt > 100) return halvo::fail(made.error());
  }
}

}  // namespace

UpdateInstallation::UpdateInstallation(QString root, QString program)
    : root_(std::move(root)), program_(std::move(program)) {
  running_ = currentTarget();
}

UpdateInstallation UpdateInstallation::ofProgram(const QString& programPath) {
  QDir versionDir = QFileInfo(QFileInfo(programPath).canonicalFilePath()).dir();  // .../bin
  if (!versionDir.cdUp()) return UpdateInstallation();
  QDir root = versionDir;
  if (!root.cdUp()) return UpdateInstallation();
  QFileInfo current(root.filePath(kCurrent));
  if (!current.isSymLink() || current.canonicalFilePath() != versionDir.canonicalPath()) return UpdateInstallation();
  return UpdateInstallation(root.canonicalPath(), QFileInfo(programPath).fileName());
}

QString UpdateInstallation::currentTarget() const {
  if (root_.isEmpty()) return {};
  return QFileInfo(QDir(root_).filePath(kCurrent)).canonicalFilePath();
}

QString UpdateInstallation::currentProgram() const {
  if (root_.isEmpty()) return {};
  return QDir(root_).filePath(kCurrent + QStringLiteral("/bin/") + program_);
}

QString UpdateInstallation::blockedSentence(const UpdateItem& item) const {
  if (root_.isEmpty()) return howInstead(item, QStringLiteral("it was not installed as a copy that updates itself"));
  if (!QFileInfo(QDir(root_).filePath(kCurrent)).isSymLink())
    return howInstead(item, QStringLiteral("%1 holds no current version").arg(root_));
  if (!halvo::checkAccess(root_.toLocal8Bit().toStdString(), W_OK | X_OK))
    return howInstead(item, QStringLiteral("%1 is not writable").arg(root_));
  return {};
}

halvo::Result<QString> UpdateInstallation::stage(const QString& archive, const UpdateItem& item) const {
  if (auto listed = checkArchive(archive); !listed) return halvo::fail(listed.error());
  // Made for the user alone (mkdtemp's 0700) until the release in it has passed.
  std::string folder = (root_ + QLatin1Char('/') + kReleasePrefix + item.versionText() + QStringLiteral("-XXXXXX"))
                           .toStdString();
  auto made = halvo::makeTempFolder(std::move(folder));
  if (!made) return halvo::fail(made.error());
  folder = std::move(*made);
  const QString staged = QString::fromStdString(folder);
  halvo::Result<void> ready = unpack(archive, folder);
  if (ready) ready = checkProgram(staged);
  if (ready) ready = halvo::changeMode(folder, 0755);
  if (!ready) {
    QDir(staged).removeRecursively();
    return halvo::fail(ready.error());
  }
  return staged;
}

halvo::Result<void> UpdateInstallation::checkProgram(const QString& folder) const {
  const QString relative = QStringLiteral("bin/") + program_;
  const std::string path = QDir(folder).filePath(relative).toStdString();
  auto st = halvo::lstatFile(path);
  if (!st) {
    if (st.error().errnoValue() == ENOENT)
      return halvo::fail(refused(fmt::format("it holds no program at {}", relative.toStdString())));
    return halvo::fail(st.error());
  }
  if (!S_ISREG(st->st_mode) || (st->st_mode & S_IXUSR) == 0)
    return halvo::fail(refused(fmt::format("{} in it is not an executable file", relative.toStdString())));
  return {};
}

halvo::Result<void> UpdateInstallation::swapIn(const QString& staged) const {
  if (auto program = checkProgram(staged); !program) return halvo::fail(program.error());
  const std::string root = root_.toStdString();
  auto link = newLink(root, QFileInfo(staged).fileName().toStdString());
  if (!link) return halvo::fail(link.error());
  const std::string current = root + "/" + kCurrent.toStdString();
  if (auto renamed = halvo::renameFile(*link, current); !renamed) {
    // The rename's failure is the one to report; a spare link that stays is
    // harmless, as nothing follows a ".current-" name.
    (void)halvo::removeFile(*link);
    return renamed;
  }
  if (auto synced = halvo::syncFolder(root); !synced) return halvo::fail(synced.error());
  // Other versions go; the one the app runs from stays, as it is still using its files.
  const QString after = currentTarget();
  const QDir folder(root_);
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (entry.isSymLink() || !entry.fileName().startsWith(kReleasePrefix)) continue;
    QString path = entry.canonicalFilePath();
    if (path != after && path != running_) QDir(path).removeRecursively();
  }
  return {};
}
