/*
 * Converts statuses, holds and request payloads between JSON and the app's typed records. Both
 * fromJson methods wrap their object in a StatusReader, read key after key into a blank record and
 * look at the reader's error once, at the end, so a record with an error is dropped whole. The
 * array of holds goes through the same reader, which calls Hold::fromJson for each item. Writing
 * uses the same contract keys, and the status's enums pass through the contract's name tables by a
 * cast. The hashes cover the fields that operator== compares.
 */
#include "zuvo/app/status.hpp"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>

#include <string_view>
#include <type_traits>
#include <utility>

namespace zuvo::app {
namespace {

namespace key = contract::key;
namespace hold_key = contract::hold_key;

// The result points at the caller's bytes without copying them, so code that keeps the text must
// make a QString of it, as the toJson methods do for their keys.
QLatin1String latin1(std::string_view text) { return QLatin1String(text.data(), qsizetype(text.size())); }

// The contract's enum behind each of the app's, picked by type.
constexpr contract::Phase wireEnumOf(Status::Phase) { return {}; }
constexpr contract::Mode wireEnumOf(Status::Mode) { return {}; }
constexpr contract::Machine wireEnumOf(Status::Machine) { return {}; }
constexpr contract::LidAccess wireEnumOf(Status::LidAccess) { return {}; }
// decltype only asks which overload fits, so no wireEnumOf body runs. An enum without an overload
// fails to compile instead of being cast to another enum's names.
template <typename Enum>
using WireEnum = decltype(wireEnumOf(Enum{}));

// Status's enums list every value of the contract's.
static_assert(int(Status::Phase::NoLid) + 1 == contract::kPhases.size() &&
              int(Status::Mode::Closed) + 1 == contract::kModes.size() &&
              int(Status::Machine::Linux) + 1 == contract::kMachines.size() &&
              int(Status::LidAccess::Refused) + 1 == contract::kLidAccesses.size());

// The name the worker writes for a value; None is blank.
template <typename Enum>
QLatin1String wireName(Enum value) {
  // None is -1 and has no counterpart in the contract, so it has to leave before the cast.
  if (static_cast<int>(value) < 0) return QLatin1String("");
  return latin1(contract::wireName(static_cast<WireEnum<Enum>>(value)));
}

// Reads one key of a status object into its field: absent or null leaves the
// blank value, the wrong type is an error naming the key.
class StatusReader {
 public:
  // Keeps a reference: the object must outlive the reader, so both fromJson methods hold it in a
  // local declared first.
  explicit StatusReader(const QJsonObject& object) : object_(object) {}

  void read(std::string_view key, bool& field) {
    if (const QJsonValue v = present(key); !v.isUndefined()) {
      if (v.isBool()) field = v.toBool();
      else wrongType(key, "a boolean");
    }
  }
  void read(std::string_view key, QString& field) {
    if (const QJsonValue v = present(key); !v.isUndefined()) {
      if (v.isString()) field = v.toString();
      else wrongType(key, "a string");
    }
  }
  void read(std::string_view key, qint64& field) {
    if (const QJsonValue v = present(key); !v.isUndefined()) {
      // The two agree only for a whole number that fits qint64: 60 gives 60.0 and 60, but 1.5
      // gives 1.5 and toInteger's default 0. A string gives 0 both ways, so isDouble is what
      // refuses it.
      const double d = v.toDouble();
      if (v.isDouble() && d == static_cast<double>(v.toInteger())) field = v.toInteger();
      else wrongType(key, "a whole number");
    }
  }
  // A string that is one of the contract's names for the enum. Blank (absent,
  // null or empty) leaves the field as it is, and so does a name this app does
  // not know yet: a newer worker may add values, and reading them as blank
  // keeps its status usable.
  template <typename Enum>
    requires std::is_enum_v<Enum>
  void read(std::string_view key, Enum& field) {
    // The string overload reports a value that is no string, so {"phase":1} is an error, while
    // "later" is a string without a match and leaves the field alone.
    QString text;
    read(key, text);
    if (const auto value = contract::fromWireName<WireEnum<Enum>>(text.toStdString()))
      field = static_cast<Enum>(*value);
  }
  // An array of records of type T, each read by T::fromJson; absent or null
  // leaves the field empty.
  template <typename T>
  void read(std::string_view key, QList<T>& field) {
    const QJsonValue v = present(key);
    if (v.isUndefined()) return;
    if (!v.isArray()) return wrongType(key, "an array");
    // Stops at the first bad record. Those already appended stay in the field, which does no harm
    // because the recorded error makes fromJson drop the whole status.
    for (const QJsonValue& item : v.toArray()) {
      auto record = T::fromJson(item);
      if (!record) {
        // Puts the array's key before the record's own message: a hold with a numeric id gives
        // "holds: id is not a string".
        if (error_.isEmpty()) error_ = QStringLiteral("%1: %2").arg(latin1(key), record.error());
        return;
      }
      field.push_back(std::move(*record));
    }
  }
  const QString& error() const { return error_; }

 private:
  // Turns null into Undefined, which value() also gives for an absent key, so the read overloads
  // have one case to test.
  QJsonValue present(std::string_view key) const {
    const QJsonValue v = object_.value(latin1(key));
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
  }
  // Keeps the first error while reading goes on, so the order of the reads decides which key is
  // named: {"on":1,"minutes":"60"} reports "on".
  void wrongType(std::string_view key, const char* expected) {
    if (error_.isEmpty()) error_ = QStringLiteral("%1 is not %2").arg(latin1(key), QLatin1String(expected));
  }

  const QJsonObject& object_;
  QString error_;
};

}  // namespace

std::expected<Hold, QString> Hold::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("a hold is not an object"));
  const QJsonObject object = value.toObject();
  StatusReader r(object);
  Hold h;
  r.read(hold_key::kId, h.id);
  r.read(hold_key::kKind, h.kind);
  r.read(hold_key::kDescription, h.description);
  r.read(hold_key::kDisplay, h.display);
  r.read(hold_key::kSince, h.since);
  if (!r.error().isEmpty()) return std::unexpected(r.error());
  return h;
}

QJsonObject Hold::toJson() const {
  return QJsonObject{
      {QString(latin1(hold_key::kId)), id},
      {QString(latin1(hold_key::kKind)), kind},
      {QString(latin1(hold_key::kDescription)), description},
      {QString(latin1(hold_key::kDisplay)), display},
      {QString(latin1(hold_key::kSince)), since},
  };
}

size_t qHash(const Hold& h, size_t seed) { return qHashMulti(seed, h.id, h.kind, h.description, h.display, h.since); }

std::expected<Status, QString> Status::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("the status is not an object"));
  const QJsonObject object = value.toObject();
  StatusReader r(object);
  Status s;
  r.read(key::kOn, s.on);
  r.read(key::kPhase, s.phase);
  r.read(key::kMode, s.mode);
  r.read(key::kDisplay, s.display);
  r.read(key::kMinutes, s.minutes);
  r.read(key::kUntil, s.until);
  r.read(key::kLidClosed, s.lidClosed);
  r.read(key::kSleepDisabled, s.sleepDisabled);
  r.read(key::kHasLid, s.hasLid);
  r.read(key::kRuleInstalled, s.ruleInstalled);
  r.read(key::kSince, s.since);
  r.read(key::kProblem, s.problem);
  r.read(key::kRemember, s.remember);
  r.read(key::kMachine, s.machine);
  // An older worker said only whether its rule is installed.
  s.lidAccess = s.ruleInstalled ? Status::LidAccess::Granted : Status::LidAccess::Asks;
  // Must follow both the read of ruleInstalled and the fallback above: a blank or unknown name
  // leaves the field untouched, and the fallback stands.
  r.read(key::kLidAccess, s.lidAccess);
  r.read(key::kBatteryFloor, s.batteryFloor);
  r.read(key::kBattery, s.battery);
  r.read(key::kOnBattery, s.onBattery);
  r.read(key::kHolds, s.holds);
  if (!r.error().isEmpty()) return std::unexpected(r.error());
  return s;
}

QJsonValue Status::toJson() const {
  QJsonArray holdList;
  for (const Hold& h : holds) holdList.push_back(h.toJson());
  // Taking the value as a QJsonValue lets each field convert at the call, whether a bool, a
  // number, a string or a wire name.
  const auto pair = [](std::string_view key, QJsonValue value) { return std::pair(QString(latin1(key)), value); };
  return QJsonObject{
      pair(key::kOn, on),
      pair(key::kPhase, wireName(phase)),
      pair(key::kMode, wireName(mode)),
      pair(key::kDisplay, display),
      pair(key::kMinutes, minutes),
      pair(key::kUntil, until),
      pair(key::kLidClosed, lidClosed),
      pair(key::kSleepDisabled, sleepDisabled),
      pair(key::kHasLid, hasLid),
      pair(key::kRuleInstalled, ruleInstalled),
      pair(key::kSince, since),
      pair(key::kProblem, problem),
      pair(key::kRemember, remember),
      pair(key::kMachine, wireName(machine)),
      pair(key::kLidAccess, wireName(lidAccess)),
      pair(key::kBatteryFloor, batteryFloor),
      pair(key::kBattery, battery),
      pair(key::kOnBattery, onBattery),
      pair(key::kHolds, holdList),
  };
}

// qHashRange depends on the order of the holds, as the equality of the lists does.
size_t qHash(const Status& s, size_t seed) {
  return qHashMulti(seed, s.on, static_cast<int>(s.phase), static_cast<int>(s.mode), s.display, s.minutes, s.until, s.lidClosed, s.sleepDisabled,
                    s.hasLid, s.ruleInstalled, s.since, s.problem, s.remember,
                    static_cast<int>(s.machine), static_cast<int>(s.lidAccess), s.batteryFloor, s.battery, s.onBattery,
                    qHashRange(s.holds.begin(), s.holds.end()));
}

QJsonValue StatusRequest::toJson() const { return QJsonObject(); }
QJsonValue TurnOnRequest::toJson() const { return QJsonObject(); }
QJsonValue TurnOffRequest::toJson() const { return QJsonObject(); }
QJsonValue SetOptionsRequest::toJson() const {
  QJsonObject payload{{"mode", wireName(mode)}, {"display", display}, {"minutes", minutes}};
  // Tests whether a floor is set, not its value, so a floor of 0 is written too.
  if (batteryFloor) payload.insert(QStringLiteral("batteryFloor"), *batteryFloor);
  return payload;
}
QJsonValue RememberRequest::toJson() const { return QJsonObject{{"on", on}}; }

}  // namespace zuvo::app
