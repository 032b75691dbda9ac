/*
 * Turns a failure into the one English text shown for it, chosen by its kind and filled in with
 * the subject or the reason.
 */
#include "halvo/client/worker_bundle_error.hpp"

QString HalvoWorkerBundleError::description() const {
  switch (kind_) {
    case Kind::NotInBundle:
      return QStringLiteral("no worker named %1 in the application bundle").arg(subject_);
    case Kind::CannotCreateDirectory:
      // Both texts go in with one arg call, so a %2 inside the folder's name is left as it is.
      return QStringLiteral("cannot create %1: %2").arg(subject_, reason_);
    case Kind::CopyFailed:
      return QStringLiteral("cannot copy the worker out of the bundle: ") + reason_;
    case Kind::CopiedWorkerIsUnusable:
      return QStringLiteral("the worker copied to %1 does not look executable").arg(subject_);
    case Kind::DirectoryOfAnotherUser:
      return QStringLiteral("The folder %1 belongs to another user, so the worker is not run from it.").arg(subject_);
    case Kind::DirectoryOthersCanChange:
      return QStringLiteral("Other users can change the folder %1, so the worker is not run from it.").arg(subject_);
    case Kind::NoApplicationSupport:
      break;
  }
  return QStringLiteral("cannot find Application Support");
}
