/*
 * Turns ISO 8601 text into UTC times and back. parse() first brings the fraction to three digits,
 * then tries the layout with a fraction and, if that fails, without one. Each try walks a Reader
 * over the text from left to right, and the first field that does not fit ends it with no result.
 * The date, the time and the zone offset are checked for range before the offset is taken off, so
 * format() receives a time already in UTC.
 */
#include "halvo/client/halvo_date.hpp"

#include <QDate>
#include <QTime>

namespace HalvoDate {
namespace {

enum class Fraction { Included, Left };

// Reads the fixed layout from the start of a text, one field after another.
class Reader {
 public:
  explicit Reader(const QString& text) : text_(text) {}

  // The next `count` characters as a decimal number, all of them digits.
  std::optional<int> digits(int count) {
    // A read that fails leaves the position where it was; it moves on only once all the digits are
    // accepted.
    if (at_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const QChar c = text_[at_ + i];
      if (c < u'0' || c > u'9') return std::nullopt;
      value = value * 10 + (c.unicode() - u'0');
    }
    at_ += count;
    return value;
  }

  bool literal(char16_t c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool done() const { return at_ == text_.size(); }

 private:
  // Only a reference is kept, so the text must outlive the reader.
  const QString& text_;
  qsizetype at_ = 0;
};

// The zone's offset from UTC in seconds: "Z", "+HHMM", "-HHMM" or nothing.
std::optional<int> readZone(Reader& in) {
  // The end of the text counts as UTC, which is how a time without a zone is read.
  if (in.done() || in.literal(u'Z')) return 0;
  int sign = 0;
  if (in.literal(u'+')) sign = 1;
  else if (in.literal(u'-')) sign = -1;
  else return std::nullopt;
  auto hours = in.digits(2);
  auto minutes = in.digits(2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + *minutes * 60);
}

std::optional<QDateTime> readLayout(const QString& text, Fraction fraction) {
  Reader in(text);
  auto year = in.digits(4);
  if (!year || !in.literal(u'-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.literal(u'-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.literal(u'T')) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.literal(u':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || !in.literal(u':')) return std::nullopt;
  auto second = in.digits(2);
  if (!second) return std::nullopt;
  std::optional<int> milliseconds = 0;
  if (fraction == Fraction::Included) {
    if (!in.literal(u'.')) return std::nullopt;
    milliseconds = in.digits(3);
    if (!milliseconds) return std::nullopt;
  }
  auto offset = readZone(in);
  if (!offset || !in.done()) return std::nullopt;
  // QDate and QTime are invalid for out-of-range fields (February 30th, hour 24).
  const QDate date(*year, *month, *day);
  const QTime time(*hour, *minute, *second, *milliseconds);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // The offset is subtracted to reach UTC: 00:30:00 with "-0130" has the offset -5400, so 5400
  // seconds are added and the result is 02:00:00.
  return QDateTime(date, time, Qt::UTC).addSecs(-*offset);
}

}  // namespace

QString normaliseFraction(const QString& text) {
  const qsizetype t = text.indexOf(u'T');
  if (t < 0) return text;
  const qsizetype dot = text.indexOf(u'.', t);
  if (dot < 0) return text;
  qsizetype end = dot + 1;
  while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
  const QString run = text.mid(dot + 1, end - dot - 1);
  // Zeros are added before the cut, so one step serves short and long runs: "5" becomes "5000" and
  // then "500", "123456" becomes "123", and an empty run "000".
  return text.left(dot + 1) + (run + QStringLiteral("000")).left(3) + text.mid(end);
}

std::optional<QDateTime> parse(const QString& text) {
  const QString normal = normaliseFraction(text);
  if (auto time = readLayout(normal, Fraction::Included)) return time;
  // Reached by a text without a fraction, which failed above at the missing "."; a text that is
  // wrong elsewhere fails here as well.
  return readLayout(normal, Fraction::Left);
}

QString format(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

}  // namespace HalvoDate
