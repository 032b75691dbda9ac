#pragma once
// The installed copy of the app, as an update replaces it.
//
// An installation that can update itself is a folder (the root) holding the
// versions side by side and a symbolic link `current` to the one in use:
//
//   root/current -> release-1.3.0-Ab12Cd
//   root/release-1.3.0-Ab12Cd/bin/...
//
// An update is unpacked beside the others (staged), and installing it
// replaces `current` by a rename, one step: an install interrupted at any
// point leaves `current` on a complete version.

#include <QString>

#include "halvo/base/failures.hpp"
#include "halvo/updates/update_item.hpp"

class UpdateInstallation {
 public:
  // The installation at `root` whose releases hold the app's program as
  // bin/<program>, running now from the version `current` leads to; an empty
  // root is a copy installed some other way (by a package, in a system
  // folder), which never installs updates.
  explicit UpdateInstallation(QString root = {}, QString program = {});
  // The installation the program at `programPath` runs from: a root whose
  // `current` leads to the folder two levels above the program
  // (root/current/bin/program), or else none.
  static UpdateInstallation ofProgram(const QString& programPath);

  const QString& root() const { return root_; }

  // Empty when this copy can install `item` itself; otherwise the sentence
  // that says why not and how to update instead.
  QString blockedSentence(const UpdateItem& item) const;

  // Unpacks the verified archive (tar.gz) into a new folder beside the
  // installed versions; the folder's path. Nothing is put through a shell.
  // An archive with a device, a FIFO, a setuid or setgid entry, or without
  // the program as an executable file is refused and nothing is left of it.
  halvo::Result<QString> stage(const QString& archive, const UpdateItem& item) const;
  // Makes the staged folder current in one step, then removes the versions
  // that are neither the new one nor the one the app runs from.
  halvo::Result<void> swapIn(const QString& staged) const;
  // The folder `current` leads to, resolved.
  QString currentTarget() const;
  // The program through `current` (root/current/bin/<program>), which starts
  // whichever version is installed; empty for a copy installed some other way.
  QString currentProgram() const;

 private:
  // Whether the release in `folder` holds the program as an executable file.
  halvo::Result<void> checkProgram(const QString& folder) const;

  QString root_;
  QString program_;
  QString running_;  // the release the app runs from
};
