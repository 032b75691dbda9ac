#include "zuvo/app/status.hpp"

#include <QHashFunctions>
#include <QJsonObject>

namespace zuvo::app {
namespace {

// Reads one key of a status object into its field: absent or null leaves the
// blank value, the wrong type is an error naming the key.
class StatusReader {
 public:
  explicit StatusReader(const QJsonObject& object) : object_(object) {}

  void read(const char* key, bool& field) {
    if (const QJsonValue v = present(key); !v.isUndefined()) {
      if (v.isBool()) field = v.toBool();
      else wrongType(key, "a boolean");
    }
  }
  void read(const char* key, QString& field) {
    if (const QJsonValue v = present(key); !v.isUndefined()) {
      if (v.isString()) field = v.toString();
      else wrongType(key, "a string");
    }
  }
  void read(const char* key, qint64& field) {
    if (const QJsonValue v = present(key); !v.isUndefined()) {
      const double d = v.toDouble();
      if (v.isDouble() && d == static_cast<double>(v.toInteger())) field = v.toInteger();
      else wrongType(key, "a whole number");
    }
  }
  const QString& error() const { return error_; }

 private:
  QJsonValue present(const char* key) const {
    const QJsonValue v = object_.value(QLatin1String(key));
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
  }
  void wrongType(const char* key, const char* expected) {
    if (error_.isEmpty()) error_ = QStringLiteral("%1 is not %2").arg(QLatin1String(key), QLatin1String(expected));
  }

  const QJsonObject& object_;
  QString error_;
};

}  // namespace

std::expected<Status, QString> Status::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("the status is not an object"));
  const QJsonObject object = value.toObject();
  StatusReader r(object);
  Status s;
  r.read("on", s.on);
  r.read("phase", s.phase);
  r.read("mode", s.mode);
  r.read("display", s.display);
  r.read("minutes", s.minutes);
  r.read("until", s.until);
  r.read("lidClosed", s.lidClosed);
  r.read("sleepDisabled", s.sleepDisabled);
  r.read("hasLid", s.hasLid);
  r.read("ruleInstalled", s.ruleInstalled);
  r.read("since", s.since);
  r.read("problem", s.problem);
  r.read("remember", s.remember);
  if (!r.error().isEmpty()) return std::unexpected(r.error());
  return s;
}

QJsonValue Status::toJson() const {
  return QJsonObject{
      {"on", on},
      {"phase", phase},
      {"mode", mode},
      {"display", display},
      {"minutes", minutes},
      {"until", until},
      {"lidClosed", lidClosed},
      {"sleepDisabled", sleepDisabled},
      {"hasLid", hasLid},
      {"ruleInstalled", ruleInstalled},
      {"since", since},
      {"problem", problem},
      {"remember", remember},
  };
}

size_t qHash(const Status& s, size_t seed) {
  return qHashMulti(seed, s.on, s.phase, s.mode, s.display, s.minutes, s.until, s.lidClosed, s.sleepDisabled,
                    s.hasLid, s.ruleInstalled, s.since, s.problem, s.remember);
}

QJsonValue TurnOnRequest::toJson() const { return QJsonObject(); }
QJsonValue TurnOffRequest::toJson() const { return QJsonObject(); }
QJsonValue SetOptionsRequest::toJson() const {
  return QJsonObject{{"mode", mode}, {"display", display}, {"minutes", minutes}};
}
QJsonValue RememberRequest::toJson() const { return QJsonObject{{"on", on}}; }

}  // namespace zuvo::app
