#pragma once
// Why the worker carried in the app's files could not be made ready to run.

#include <QString>

class HalvoWorkerBundleError {
 public:
  enum class Kind {
    NotInBundle,
    CannotCreateDirectory,
    CopyFailed,
    CopiedWorkerIsUnusable,
    NoApplicationSupport,
    DirectoryOfAnotherUser,
    DirectoryOthersCanChange,
  };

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
  // The folder that holds the copy, or one on the way to it, is not the
  // user's alone: whoever else can change it could put a program there.
  static HalvoWorkerBundleError directoryOfAnotherUser(QString folder) {
    return {Kind::DirectoryOfAnotherUser, std::move(folder), {}};
  }
  static HalvoWorkerBundleError directoryOthersCanChange(QString folder) {
    return {Kind::DirectoryOthersCanChange, std::move(folder), {}};
  }

  Kind kind() const { return kind_; }
  // What the failure is about: the worker's name (notInBundle), the folder
  // (cannotCreateDirectory, directoryOfAnotherUser, directoryOthersCanChange)
  // or the copy's path (copiedWorkerIsUnusable).
  const QString& subject() const { return subject_; }
  // The text of the failure underneath (cannotCreateDirectory, copyFailed).
  const QString& reason() const { return reason_; }
  // The text shown for it, such as "no worker named zuvo-worker in the
  // application bundle"; for a folder others control, a whole sentence that
  // says what was not done and why.
  QString description() const;

  bool operator==(const HalvoWorkerBundleError&) const = default;

 private:
  HalvoWorkerBundleError(Kind kind, QString subject, QString reason)
      : kind_(kind), subject_(std::move(subject)), reason_(std::move(reason)) {}
  Kind kind_;
  QString subject_;
  QString reason_;
};
