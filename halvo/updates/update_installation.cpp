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

halvo::Result<void> syncFolder(const std::string& path) {
  halvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return halvo::fail(halvo::Error::system("open", path, errno));
  if (::fsync(fd.get()) != 0) return halvo::fail(halvo::Error::system("fsync", path, errno));
  return {};
}

// A link to `target` under a new name in `folder`; the name.
halvo::Result<std::string> newLink(const std::string& folder, const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    std::string path = folder + "/.current-" + std::to_string(QRandomGenerator::global()->generate());
    if (::symlink(target.c_str(), path.c_str()) == 0) return path;
    if (errno != EEXIST || attempt > 100) return halvo::fail(halvo::Error::system("symlink", path, errno));
  }
}

}  // namespace

UpdateInstallation::UpdateInstallation(QString root) : root_(std::move(root)) {}

UpdateInstallation UpdateInstallation::ofProgram(const QString& programPath) {
  QDir versionDir = QFileInfo(QFileInfo(programPath).canonicalFilePath()).dir();  // .../bin
  if (!versionDir.cdUp()) return UpdateInstallation();
  QDir root = versionDir;
  if (!root.cdUp()) return UpdateInstallation();
  QFileInfo current(root.filePath(kCurrent));
  if (!current.isSymLink() || current.canonicalFilePath() != versionDir.canonicalPath()) return UpdateInstallation();
  return UpdateInstallation(root.canonicalPath());
}

QString UpdateInstallation::currentTarget() const {
  if (root_.isEmpty()) return {};
  return QFileInfo(QDir(root_).filePath(kCurrent)).canonicalFilePath();
}

QString UpdateInstallation::blockedSentence(const UpdateItem& item) const {
  if (root_.isEmpty()) return howInstead(item, QStringLiteral("it was not installed as a copy that updates itself"));
  if (!QFileInfo(QDir(root_).filePath(kCurrent)).isSymLink())
    return howInstead(item, QStringLiteral("%1 holds no current version").arg(root_));
  if (::access(root_.toLocal8Bit().constData(), W_OK | X_OK) != 0)
    return howInstead(item, QStringLiteral("%1 is not writable").arg(root_));
  return {};
}

halvo::Result<QString> UpdateInstallation::stage(const QString& archive, const UpdateItem& item) const {
  std::string folder = (root_ + QLatin1Char('/') + kReleasePrefix + item.versionText() + QStringLiteral("-XXXXXX"))
                           .toStdString();
  if (!::mkdtemp(folder.data())) return halvo::fail(halvo::Error::system("mkdtemp", folder, errno));
  if (::chmod(folder.c_str(), 0755) != 0) {
    int err = errno;
    QDir(QString::fromStdString(folder)).removeRecursively();
    return halvo::fail(halvo::Error::system("chmod", folder, err));
  }
  halvo::SpawnOptions tar;
  tar.path = tarProgram().toStdString();
  tar.args = {"-x", "-z", "-f", archive.toStdString(), "-C", folder, "--no-same-owner"};
  halvo::RunOutput out = halvo::run(tar, halvo::Collect::Combined, halvo::TimeLimit{kUnpackLimit});
  if (!out.status) {
    QDir(QString::fromStdString(folder)).removeRecursively();
    std::string said = halvo::lastLine(out.out);
    return halvo::fail(halvo::wrapf("the update could not be unpacked: {}", said.empty() ? out.status.error() : halvo::Error(said)));
  }
  return QString::fromStdString(folder);
}

halvo::Result<void> UpdateInstallation::swapIn(const QString& staged) const {
  const QString before = currentTarget();
  const std::string root = root_.toStdString();
  auto link = newLink(root, QFileInfo(staged).fileName().toStdString());
  if (!link) return halvo::fail(link.error());
  const std::string current = root + "/" + kCurrent.toStdString();
  if (::rename(link->c_str(), current.c_str()) != 0) {
    int err = errno;
    ::unlink(link->c_str());
    return halvo::fail(halvo::Error::system("rename", current, err));
  }
  if (auto synced = syncFolder(root); !synced) return halvo::fail(synced.error());
  // Older versions go; the one just replaced stays, as the app may still be running from it.
  const QString after = currentTarget();
  const QDir folder(root_);
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (entry.isSymLink() || !entry.fileName().startsWith(kReleasePrefix)) continue;
    QString path = entry.canonicalFilePath();
    if (path != after && path != before) QDir(path).removeRecursively();
  }
  return {};
}
