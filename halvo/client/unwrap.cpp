/*
 * Turns the C string of a bridge reply into a payload, a failure or a cancellation, releasing the
 * string on the way; unwrap then passes that result through replyBytes for callers that want
 * bytes.
 */
#include "halvo/client/internal/unwrap.hpp"

#include <QJsonObject>

#include "halvo/bridge/halvo.h"
#include "halvo/client/halvo.hpp"

HalvoResult<HalvoPayload> unwrapPayload(char* text) {
  if (!text) return HalvoError::notRunning();
  // QByteArray copies the text, so parsing can go on after HalvoFree has released it.
  const QByteArray bytes(text);
  HalvoFree(text);

  const auto parsed = parseJson(bytes);
  // Text that is not a JSON object counts as an empty object, so it ends as an empty payload and
  // not as a failure.
  const QJsonObject object = parsed && parsed->isObject() ? parsed->toObject() : QJsonObject();
  const QJsonValue e = object.value(QLatin1String("e"));
  const QJsonValue code = object.value(QLatin1String("code"));
  // A key of the wrong type makes the failure form unreadable, as if absent.
  if (e.isString() && (code.isUndefined() || code.isNull() || code.isString())) {
    const QString message = e.toString();
    const QString c = code.toString();
    if (c == QLatin1String("already_running")) return HalvoError::alreadyRunning(message);
    if (c == QLatin1String("not_running")) return HalvoError::notRunning();
    if (c == QLatin1String("refused")) return HalvoError::refused(message);
    if (c == QLatin1String("cancelled")) return HalvoCancelled{};
    // A missing, null or unknown code ends here, with the message kept.
    return HalvoError::failed(message);
  }
  const QJsonValue p = object.value(QLatin1String("p"));
  if (p.isUndefined() || p.isNull()) return HalvoPayload();
  return HalvoPayload(p);
}

HalvoResult<QByteArray> unwrap(char* text) { return replyBytes(unwrapPayload(text)); }
