#pragma once
// JSON on the client side: reading any single value (Qt's document reader
// takes only objects and arrays), compact writing, the records a call decodes
// and encodes, and the value types shared by every client.

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

#include <concepts>
#include <expected>
#include <optional>

// Reads exactly one JSON value of any kind; the failure says why not.
std::expected<QJsonValue, QString> parseJson(QByteArrayView text);
// parseJson's failure for text that holds no value, or more than one.
QString notOneJsonValue();
// The value as compact JSON text.
QByteArray compactJson(const QJsonValue& value);

// A reply's or an event's payload as the one reading of the bridge's text
// left it; nothing when the worker sent none, or null.
using HalvoPayload = std::optional<QJsonValue>;

// A record read from JSON; the failure is the reader's own description.
template <class T>
concept JsonDecodable = requires(const QJsonValue& v) {
  { T::fromJson(v) } -> std::same_as<std::expected<T, QString>>;
};

// A record written as JSON.
template <class T>
concept JsonEncodable = requires(const T& t) {
  { t.toJson() } -> std::convertible_to<QJsonValue>;
};

template <JsonDecodable T>
std::expected<T, QString> decodeJson(QByteArrayView text) {
  auto value = parseJson(text);
  if (!value) return std::unexpected(value.error());
  return T::fromJson(*value);
}

// A typed request: its wire name belongs to the type, as does the type of the
// reply it is answered with.
template <class R>
concept NamedRequest = JsonEncodable<R> && JsonDecodable<typename R::Reply> && requires {
  { R::name } -> std::convertible_to<const char*>;
};

// The reply of a request that answers nothing; any JSON reads as one.
struct EmptyReply {
  static std::expected<EmptyReply, QString> fromJson(const QJsonValue&) { return EmptyReply{}; }
  QJsonValue toJson() const { return QJsonValue(QJsonValue::Null); }
  bool operator==(const EmptyReply&) const = default;
};

// Any JSON value. Numbers are all doubles; objects compare as maps, without
// regard to the order of their keys; a value can be a hash key.
class JSONValue {
 public:
  enum class Case { Bool, Number, String, Array, Object, Null };

  JSONValue() = default;  // null
  static std::expected<JSONValue, QString> fromJson(const QJsonValue& value);
  QJsonValue toJson() const { return value_; }
  Case kind() const;

  bool operator==(const JSONValue& other) const { return value_ == other.value_; }

 private:
  explicit JSONValue(QJsonValue value) : value_(std::move(value)) {}
  QJsonValue value_{QJsonValue::Null};
};

size_t qHash(const JSONValue& value, size_t seed = 0);
