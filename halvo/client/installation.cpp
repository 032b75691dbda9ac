#include "halvo/client/installation.hpp"

#include <QDir>
#include <QFileInfo>

#include <utility>

#include "halvo/base/platform.hpp"

namespace {

const QString kCurrent = QStringLiteral("current");
const QString kReleasePrefix = QStringLiteral("release-");

// The path with symbolic links resolved; the path itself when it cannot be.
QString resolved(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

// A release folder: a folder directly under `root` named release-<version>.
bool isReleaseOf(const QFileInfo& folder, const QString& root) {
  return folder.isDir() && folder.fileName().startsWith(kReleasePrefix) && folder.path() == root;
}

}  // namespace

HalvoInstallation::HalvoInstallation(QString program, QString startPath)
    : program_(std::move(program)), startPath_(std::move(startPath)) {}

HalvoInstallation HalvoInstallation::ofProgram(const QString& path) {
  const QString program = resolved(path);
  const QFileInfo file(program);
  const QFileInfo bin(file.path());
  const QFileInfo release(bin.path());
  const QString root = release.path();
  if (bin.fileName() != QLatin1String("bin") || !isReleaseOf(release, root)) return {program, program};
  // `current` must lead to a release of this root: the one this program runs
  // from, or the one an update has made current since.
  const QFileInfo current(QDir(root).filePath(kCurrent));
  if (!current.isSymLink() || !isReleaseOf(QFileInfo(current.canonicalFilePath()), root)) return {program, program};
  return {program, QDir(root).filePath(kCurrent + QStringLiteral("/bin/") + file.fileName())};
}

HalvoInstallation HalvoInstallation::ofThisProgram() {
  auto exe = halvo::platform::executablePath();
  if (!exe) return {QString(), QString()};
  return ofProgram(QString::fromLocal8Bit(exe->c_str()));
}
