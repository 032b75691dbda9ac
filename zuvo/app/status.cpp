#include "zuvo/app/status.hpp"

#include <QHashFunctions>
#include <QJsonObject>

namespace zuvo::app {
namespace {

// A named value's enumerator and the name the worker writes for it.
template <typename Enum>
struct JsonName {
  Enum value;
  const char* name;
};

constexpr JsonName<Status::Machine> kMachines[] = {
    {Status::Machine::Mac, "mac"},
    {Status::Machine::Linux, "linux"},
};
constexpr JsonName<Status::LidAccess> kLidAccesses[] = {
    {Status::LidAccess::Granted, "granted"},
    {Status::LidAccess::Asks, "asks"},
    {Status::LidAccess::Refused, "refused"},
};

template <typename Enum, std::size_t N>
const char* jsonName(const JsonName<Enum> (&names)[N], Enum value) {
  for (const JsonName<Enum>& n : names)
    if (n.value == value) return n.name;
  return "";
}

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
  // A string that is one of names. Blank (absent, null or empty) leaves the
  // field as it is, and so does a name this app does not know yet: a newer
  // worker may add values, and reading them as blank keeps its status usable.
  template <typename Enum, std::size_t N>
  void read(const char* key, Enum& field, const JsonName<Enum> (&names)[N]) {
    QString text;
    read(key, text);
    for (const JsonName<Enum>& n : names) {
      if (text == QLatin1String(n.name)) {
        field = n.value;
        return;
      }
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
  r.read("machine", s.machine, kMachines);
  // An older worker said only whether its rule is installed.
  s.lidAccess = s.ruleInstalled ? Status::LidAccess::Granted : Status::LidAccess::Asks;
  r.read("lidAccess", s.lidAccess, kLidAccesses);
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
      {"machine", jsonName(kMachines, machine)},
      {"lidAccess", jsonName(kLidAccesses, lidAccess)},
  };
}

size_t qHash(const Status& s, size_t seed) {
  return qHashMulti(seed, s.on, s.phase, s.mode, s.display, s.minutes, s.until, s.lidClosed, s.sleepDisabled,
                    s.hasLid, s.ruleInstalled, s.since, s.problem, s.remember,
                    static_cast<int>(s.machine), static_cast<int>(s.lidAccess));
}

QJsonValue TurnOnRequest::toJson() const { return QJsonObject(); }
QJsonValue TurnOffRequest::toJson() const { return QJsonObject(); }
QJsonValue SetOptionsRequest::toJson() const {
  return QJsonObject{{"mode", mode}, {"display", display}, {"minutes", minutes}};
}
QJsonValue RememberRequest::toJson() const { return QJsonObject{{"on", on}}; }

}  // namespace zuvo::app
