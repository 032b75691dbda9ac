#pragma once
// HalvoWorkerBundle: one worker program carried in the app's files, and the
// decision, each time the app starts, whether the copy the app runs from a
// writable folder is kept or replaced. Missing, damaged, different or older
// copies are replaced; copies under names the app used before are deleted.
// Inside an app sandbox no copy is made and the carried file runs where it is.
//
// The copy's folders are the user's alone: those it makes are 0700, and one
// that another user owns or others can change is refused before anything in
// it runs. The copy is replaced by a rename, never deleted first.
//
// Every decision is written as one line, "halvo: " and the message, to
// standard output. Nothing is cached: each call looks at both files afresh.
// Calls block their thread (asking a worker for its version may take up to 5
// seconds, and telling two copies of the same size apart reads them up to
// their first difference) and take no locks.

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

#include "halvo/client/worker_bundle_error.hpp"

// When a copy on disk that differs from the carried worker is replaced.
enum class HalvoReplace {
  WhenNewer,      // only when the carried worker reports a newer version
  WhenDifferent,  // always
};

// How one version compares with another.
enum class HalvoOrder { Ascending, Same, Descending };

// Whether debug builds of the app run the carried worker. Kept with the
// description for the client; installing does not consult it.
enum class HalvoBundleInDebugBuilds { Use, DoNotUse };

// Where the running app's files are. On Linux the app's resources are
// <prefix>/libexec/<program name> beside the <prefix>/bin the program runs
// from, and Application Support is the user's configuration folder.
struct HalvoAppPlaces {
  QString resources;           // the folder of the files carried with the app
  QString executableFolder;    // the folder of the app's program
  QString applicationSupport;  // empty when the system gives none

  // The places of the program running now, from its own path and the environment.
  static HalvoAppPlaces ofThisApp();

  bool operator==(const HalvoAppPlaces&) const = default;
};

class HalvoWorkerBundle {
 public:
  // directoryName is relative to Application Support and may have several
  // parts ("zuvo/bin"); it is stored with the profile rule applied (forProfile).
  HalvoWorkerBundle(QString bundledName, const QString& directoryName, QStringList supersededNames,
                    HalvoBundleInDebugBuilds useBundleInDebugBuilds, HalvoReplace replace,
                    HalvoAppPlaces places = HalvoAppPlaces::ofThisApp());

  // The worker file to run: the writable copy, made or replaced as needed, or
  // inside a sandbox the carried file itself.
  std::expected<QString, HalvoWorkerBundleError> prepare() const;
  // Copies the carried worker over the writable copy whatever is there, and
  // gives the copy's path. For a copy that keeps failing to run.
  std::expected<QString, HalvoWorkerBundleError> restoreFromBundle() const;
  // The version the carried worker reports; nothing when it is not there or
  // reports none.
  std::optional<QString> bundledVersion() const;

  const QString& bundledName() const { return bundledName_; }
  const QString& directoryName() const { return directoryName_; }
  const QStringList& supersededNames() const { return supersededNames_; }
  HalvoBundleInDebugBuilds useBundleInDebugBuilds() const { return useBundleInDebugBuilds_; }
  HalvoReplace replace() const { return replace_; }
  const HalvoAppPlaces& places() const { return places_; }

  bool operator==(const HalvoWorkerBundle&) const = default;

  // Whether this process runs in an app sandbox: the environment has
  // APP_SANDBOX_CONTAINER_ID, whatever its value.
  static bool sandboxed();
  // name with the profile of HALVO_PROFILE appended to its first part
  // ("zuvo/bin" becomes "zuvo-dev/bin" for dev): the rule, and the valid
  // names, of the worker's own profile folder. Without a valid profile, name.
  static QString forProfile(const QString& name);
  // What the program at file prints for -version, trimmed: nothing when it
  // cannot start, has not ended 5 seconds after its start (it is then killed),
  // exits with an error, prints more than 4 KiB, or prints nothing or what is
  // not UTF-8.
  static std::optional<QString> versionOf(const QString& file);
  // Whether file looks like a program for this system: readable, at least
  // 1024 bytes (when its size can be read), starting with an executable
  // format's magic number (ELF on Linux, Mach-O on macOS).
  static bool isUsable(const QString& file);
  // a against b as halvo::compareVersions reads them: part by part between
  // the dots, each part's leading digits as a number (0 when there are none),
  // missing parts as 0: 0.2.0 is the same as 0.2, 0.10 is after 0.9, 1.2-beta
  // is the same as 1.2.
  static HalvoOrder compare(const QString& a, const QString& b);

 private:
  std::expected<QString, HalvoWorkerBundleError> bundledPath() const;
  std::expected<QString, HalvoWorkerBundleError> writablePath() const;
  void removeSuperseded(const QString& besides) const;
  void removeUnfinishedCopies(const QString& writable) const;
  bool shouldReplace(const QString& bundled, const QString& writable) const;
  bool replaceWhenNewer(const QString& bundled, const QString& writable) const;

  QString bundledName_;
  QString directoryName_;
  QStringList supersededNames_;
  HalvoBundleInDebugBuilds useBundleInDebugBuilds_;
  HalvoReplace replace_;
  HalvoAppPlaces places_;
};
