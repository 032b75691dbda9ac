/*
 * Converts between JSON text and Qt's values, and gives JSONValue its kind and hash. QJsonDocument
 * holds only an object or an array at the top, so parseJson and compactJson both put a lone value
 * into a one-element list and take it out again.
 */
#include "halvo/client/json_value.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::expected<QJsonValue, QString> parseJson(QByteArrayView text) {
  // Inside a list, any single value is a document Qt reads; more than one
  // element, or none, was not one value.
  QByteArray wrapped;
  wrapped.reserve(text.size() + 2);
  wrapped.append('[').append(text.data(), text.size()).append(']');
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
  // Only the error's text is passed on; its offset would count the added bracket.
  if (error.error != QJsonParseError::NoError) return std::unexpected(error.errorString());
  const QJsonArray list = doc.array();
  // Empty text becomes [] with size 0, and "1,2" becomes [1,2] with size 2; both parse, so only
  // this check refuses them.
  if (list.size() != 1) return std::unexpected(notOneJsonValue());
  return list.first();
}

QString notOneJsonValue() { return QStringLiteral("not one JSON value"); }

QByteArray compactJson(const QJsonValue& value) {
  if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  // The text "hi" becomes ["hi"], six bytes, and mid(1, 4) leaves the quoted string. This relies
  // on the compact form, which puts no spaces inside the brackets.
  QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return list.mid(1, list.size() - 2);
}

std::expected<JSONValue, QString> JSONValue::fromJson(const QJsonValue& value) {
  // Undefined is what Qt gives for a missing key, so it is refused here, while an explicit null is
  // accepted.
  if (value.isUndefined()) return std::unexpected(QStringLiteral("unrecognised JSON"));
  return JSONValue(value);
}

JSONValue::Case JSONValue::kind() const {
  switch (value_.type()) {
    case QJsonValue::Bool:
      return Case::Bool;
    case QJsonValue::Double:
      return Case::Number;
    case QJsonValue::String:
      return Case::String;
    case QJsonValue::Array:
      return Case::Array;
    case QJsonValue::Object:
      return Case::Object;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  return Case::Null;
}

namespace {

// The discriminator fed first: null 0, bool 1, number 2, string 3, array 4, object 5.
size_t hashValue(const QJsonValue& v, size_t seed) {
  switch (v.type()) {
    case QJsonValue::Bool:
      return qHashMulti(seed, 1, v.toBool());
    case QJsonValue::Double:
      return qHashMulti(seed, 2, v.toDouble());
    case QJsonValue::String:
      return qHashMulti(seed, 3, v.toString());
    case QJsonValue::Array: {
      size_t h = qHash(4, seed);
      // Each element's hash seeds the next, so order counts: [1,2] and [2,1] are fed differently.
      for (const QJsonValue& e : v.toArray()) h = hashValue(e, h);
      return h;
    }
    case QJsonValue::Object: {
      // Keys come in sorted order, so equal maps hash alike.
      size_t h = qHash(5, seed);
      const QJsonObject o = v.toObject();
      // The key is mixed in before its value, which ties the two together.
      for (auto it = o.begin(); it != o.end(); ++it) h = hashValue(it.value(), qHashMulti(h, it.key()));
      return h;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      break;
  }
  return qHash(0, seed);
}

}  // namespace

size_t qHash(const JSONValue& value, size_t seed) { return hashValue(value.toJson(), seed); }
