#pragma once
// HalvoInstallation says where an installed program starts from, the same for
// every version of one installation: what the login item records and what
// the single running copy recognises its copies by.
//
// An installation that updates itself keeps its versions side by side under
// one root, with a symbolic link `current` to the one in use:
//
//   root/current -> release-1.3.0
//   root/release-1.3.0/bin/zuvo
//
// A program running from root/release-X/bin/<name>, where `current` leads to
// a release folder of the same root (release-X itself, or the one an update
// put in its place), starts from root/current/bin/<name>. Any other program
// (installed by a package, run from a build) starts from its own path.

#include <QString>

class HalvoInstallation {
 public:
  // The installation of the program at `path`, as it was started (through
  // `current`, a release folder or any link) or already resolved.
  static HalvoInstallation ofProgram(const QString& path);
  // The installation of this process's program.
  static HalvoInstallation ofThisProgram();

  // The program file, with symbolic links resolved.
  const QString& program() const { return program_; }
  // Where the installation starts from: root/current/bin/<name> for a
  // self-updating layout, the program itself otherwise.
  const QString& startPath() const { return startPath_; }

 private:
  HalvoInstallation(QString program, QString startPath);

  QString program_;
  QString startPath_;
};
