// The steps player's view of JSON values: paths into the worker's state, the
// conditions of "wait" steps, placeholders, and the texts that name values
// and steps in the log and the result file.

#include <QJsonArray>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <array>
#include <cmath>
#include <optional>

#include "halvo/client/steps_player.hpp"

namespace {

// The tests a condition can make, in the order in which the first one present decides.
constexpr std::array<QLatin1String, 4> kTests = {QLatin1String("is"), QLatin1String("not"),
                                                     QLatin1String("at_least"), QLatin1String("contains")};

QJsonValue null() { return QJsonValue(QJsonValue::Null); }

// The number of characters a reader sees, not of UTF-16 units.
qsizetype characters(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// A decimal index with an optional sign, as a position in a list of `size`;
// nothing when it is not one or lies outside.
std::optional<qsizetype> listIndex(const QString& piece, qsizetype size) {
  const qsizetype digitsFrom = piece.startsWith(u'+') || piece.startsWith(u'-') ? 1 : 0;
  if (piece.size() == digitsFrom) return std::nullopt;
  for (qsizetype i = digitsFrom; i < piece.size(); ++i)
    if (piece[i] < u'0' || piece[i] > u'9') return std::nullopt;
  bool ok = false;
  qlonglong index = piece.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  if (index < 0) index += size;
  if (index < 0 || index >= size) return std::nullopt;
  return index;
}

QJsonValue count(const QJsonValue& value) {
  if (value.isObject()) return value.toObject().size();
  if (value.isArray()) return value.toArray().size();
  if (value.isString()) return characters(value.toString());
  return null();
}

// One piece of a path applied to a value.
QJsonValue follow(const QJsonValue& value, const QString& piece) {
  if (piece == QLatin1String("#")) return count(value);
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    const auto found = object.constFind(piece);
    return found == object.constEnd() ? null() : *found;
  }
  if (value.isArray()) {
    const QJsonArray list = value.toArray();
    const auto index = listIndex(piece, list.size());
    return index ? list.at(*index) : null();
  }
  return null();
}

bool contains(const QJsonValue& found, const QJsonValue& wanted) {
  if (found.isObject()) return wanted.isString() && found.toObject().contains(wanted.toString());
  if (found.isArray()) return found.toArray().contains(wanted);
  if (found.isString()) return wanted.isString() && found.toString().contains(wanted.toString());
  return false;
}

QString filled(QString text, const HalvoTest::Placeholders& placeholders) {
  return text.replace(QLatin1String("{tmp}"), placeholders.tmp)
      .replace(QLatin1String("{files}"), placeholders.files);
}

QString describeWait(const QJsonObject& condition) {
  QLatin1String test = kTests.front();
  for (const auto name : kTests) {
    if (condition.contains(name)) {
      test = name;
      break;
    }
  }
  QString testText(test);
  testText.replace(u'_', u' ');
  return QStringLiteral("wait until %1 %2 %3")
      .arg(HalvoTest::text(condition.value(QLatin1String("path")), HalvoTest::Quoting::Unquoted), testText,
           HalvoTest::text(condition.value(test), HalvoTest::Quoting::Quoted));
}

}  // namespace

QJsonValue HalvoTest::at(const QJsonValue& value, const QString& path) {
  QJsonValue here = value.isUndefined() ? null() : value;
  for (const QString& piece : path.split(u'.', Qt::SkipEmptyParts)) here = follow(here, piece);
  return here;
}

bool HalvoTest::holds(const QJsonValue& value, const QJsonValue& condition) {
  const QJsonObject c = condition.toObject();
  const QJsonValue path = c.value(QLatin1String("path"));
  if (!path.isString()) return false;
  const QJsonValue found = at(value, path.toString());
  if (c.contains(QLatin1String("is"))) return found == c.value(QLatin1String("is"));
  if (c.contains(QLatin1String("not"))) return found != c.value(QLatin1String("not"));
  // A bound that is not a number makes no test: the next one decides.
  if (const QJsonValue least = c.value(QLatin1String("at_least")); least.isDouble())
    return found.isDouble() && found.toDouble() >= least.toDouble();
  if (c.contains(QLatin1String("contains"))) return contains(found, c.value(QLatin1String("contains")));
  return false;
}

QJsonValue HalvoTest::fill(const QJsonValue& value, const Placeholders& placeholders) {
  if (value.isString()) return filled(value.toString(), placeholders);
  if (value.isArray()) {
    QJsonArray list;
    for (const QJsonValue& element : value.toArray()) list.append(fill(element, placeholders));
    return list;
  }
  if (value.isObject()) {
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) it.value() = fill(it.value(), placeholders);
    return object;
  }
  return value;
}

QString HalvoTest::text(const QJsonValue& value, Quoting quoting) {
  if (value.isDouble()) {
    // 2^63 is exact as a double; every whole number below it fits in 64 bits.
    constexpr double kLimit = 9223372036854775808.0;
    const double number = value.toDouble();
    if (std::trunc(number) == number && number >= -kLimit && number < kLimit)
      return QString::number(static_cast<qint64>(number));
  }
  if (value.isString() && quoting == Quoting::Unquoted) return value.toString();
  const QByteArray json = compactJson(value.isUndefined() ? null() : value);
  return json.isEmpty() ? QStringLiteral("?") : QString::fromUtf8(json);
}

QString HalvoTest::describe(const QJsonValue& step) {
  const QJsonObject s = step.toObject();
  if (const QJsonValue name = s.value(QLatin1String("call")); name.isString())
    return QStringLiteral("call ") + name.toString();
  if (s.contains(QLatin1String("send")))
    return QStringLiteral("send ") + text(s.value(QLatin1String("send")), Quoting::Quoted);
  if (const QJsonValue wait = s.value(QLatin1String("wait")); wait.isObject()) return describeWait(wait.toObject());
  if (s.contains(QLatin1String("pause")))
    return QStringLiteral("pause %1s").arg(text(s.value(QLatin1String("pause")), Quoting::Quoted));
  if (const QJsonValue copy = s.value(QLatin1String("copy")); copy.isObject()) {
    const QJsonObject c = copy.toObject();
    return QStringLiteral("copy %1 to %2")
        .arg(text(c.value(QLatin1String("from")), Quoting::Unquoted),
             text(c.value(QLatin1String("to")), Quoting::Unquoted));
  }
  return QStringLiteral("unknown step");
}
