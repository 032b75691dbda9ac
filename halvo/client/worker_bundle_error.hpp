#pragma once
// Why the worker carried in the app's files could not be made ready to run.

#include <QString>

class HalvoWorkerBundleError {
 public:
  enum class Kind { NotInBundle, CannotCreateDirectory, CopyFailed, CopiedWorkerIsUnusable, NoApplicationSupport };

  static HalvoWorkerBundleError notInBundle(QString bundledName) {
    return {Kind::NotInBundle, std::move(bundledName), {}};
  }
  static HalvoWorkerBundleError cannotCreateDirectory(QString folder, QString reason) {
    return {Kind::CannotCreateDirectory, std::move(folder), std::move(reason)};
  }
  static HalvoWorkerBundleError copyFailed(QString reason) { return {Kind::CopyFailed, {}, std::move(reason)}; }
  static HalvoWorkerBundleError copiedWorkerIsUnusable(QString path) {
    return {Kind::CopiedWorkerIsUnusable, std::move(path), {}};
  }
  static HalvoWorkerBundleError noApplicationSupport() { return {Kind::NoApplicationSupport, {}, {}}; }

  Kind kind() const { return kind_; }
  // What the failure is about: the worker's name (notInBundle), the folder
  // (cannotCreateDirectory) or the copy's path (copiedWorkerIsUnusable).
  const QString& subject() const { return subject_; }
  // The text of the failure underneath (cannotCreateDirectory, copyFailed).
  const QString& reason() const { return reason_; }
  // The sentence shown for it, such as "no worker named zuvo-worker in the
  // application bundle".
  QString description() const;

  bool operator==(const HalvoWorkerBundleError&) const = default;

 private:
  HalvoWorkerBundleError(Kind kind, QString subject, QString reason)
      : kind_(kind), subject_(std::move(subject)), reason_(std::move(reason)) {}
  Kind kind_;
  QString subject_;
  QString reason_;
};
