/*
 * Phrases failures for display: HalvoFailure words only a cancellation itself and leaves every
 * error to HalvoError, where just BadReply and NotRunning differ from the stored message.
 */
#include "halvo/client/halvo_error.hpp"

QString HalvoError::description() const {
  switch (kind_) {
    case Kind::BadReply:
      return QStringLiteral("could not read the reply: ") + message_;
    case Kind::NotRunning:
      return QStringLiteral("the worker is not running");
    case Kind::Refused:
    case Kind::AlreadyRunning:
    case Kind::Failed:
      break;
  }
  return message_;
}

QString HalvoFailure::description() const {
  if (const HalvoError* e = error()) return e->description();
  return QStringLiteral("the request was cancelled");
}
