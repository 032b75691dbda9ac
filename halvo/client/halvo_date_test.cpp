/*
 * Checks reading, fraction handling and writing of times, mostly through tables of a text and its
 * expected result. Reading is compared by writing the parsed time back in the fixed form, so one
 * row covers both directions. A last case sends many times from the years 1 to 9999 through
 * format() and parse() and compares milliseconds.
 */
#include "halvo/client/halvo_date.hpp"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <optional>

namespace {

// A text and the time it reads as, written back in the fixed form; null when
// it must not read at all.
struct Row {
  const char* text;
  const char* written;
};

TEST(HalvoDateTest, ReadsTheLayoutAndItsFractionsAndNothingElse) {
  // The rows that read come first: fractions padded or cut, zones, and an offset that moves the
  // date into the year before. The rows with null follow, each breaking the layout or a range,
  // such as an offset hour of 24 or February 29th in 2023.
  const Row rows[] = {
      {"2024-05-01T12:34:56.789Z", "2024-05-01T12:34:56.789Z"},
      {"2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56.500Z"},
      {"2024-05-01T12:34:56.12Z", "2024-05-01T12:34:56.120Z"},
      {"2024-05-01T12:34:56.123456Z", "2024-05-01T12:34:56.123Z"},
      {"2024-05-01T12:34:56.999999Z", "2024-05-01T12:34:56.999Z"},
      {"2024-05-01T12:34:56.Z", "2024-05-01T12:34:56.000Z"},
      {"2024-05-01T12:34:56Z", "2024-05-01T12:34:56.000Z"},
      {"2024-05-01T12:34:56", "2024-05-01T12:34:56.000Z"},
      {"2024-05-01T12:34:56.25", "2024-05-01T12:34:56.250Z"},
      {"2024-05-01T12:34:56+0200", "2024-05-01T10:34:56.000Z"},
      {"2024-05-01T00:30:00.5-0130", "2024-05-01T02:00:00.500Z"},
      {"2024-01-01T01:00:00+0200", "2023-12-31T23:00:00.000Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59.000Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
      {"2024-05-01T12:34:56+02:00", nullptr},
      {"2024-05-01T12:34:56+02", nullptr},
      {"2024-05-01T12:34:56z", nullptr},
      {"2024-05-01T12:34:56+2400", nullptr},
      {"2024-05-01T12:34:56+0260", nullptr},
      {"2024.05.01T12:34:56Z", nullptr},
      {"2024-05-01 12:34:56Z", nullptr},
      {"2024-05-01", nullptr},
      {"20240501T123456Z", nullptr},
      {"2024-5-01T12:34:56Z", nullptr},
      {"2023-02-29T12:00:00Z", nullptr},
      {"2024-13-01T12:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T12:60:00Z", nullptr},
      {"2024-05-01T12:34:60Z", nullptr},
      {" 2024-05-01T12:34:56Z", nullptr},
      {"2024-05-01T12:34:56Z ", nullptr},
      {"2024-05-01T12:34:56.5.5Z", nullptr},
      {"2024-05-01T12:34:56.x", nullptr},
      {"", nullptr},
      {"yesterday", nullptr},
      {"T.", nullptr},
  };
  for (const Row& row : rows) {
    const std::optional<QDateTime> time = HalvoDate::parse(QString::fromUtf8(row.text));
    if (!row.written) {
      // GoogleTest evaluates the streamed message only when the expectation fails, so the empty
      // optional is not read for a row that is rightly refused.
      EXPECT_FALSE(time.has_value()) << row.text << " read as " << HalvoDate::format(*time).toStdString();
      continue;
    }
    ASSERT_TRUE(time.has_value()) << row.text;
    EXPECT_EQ(time->timeSpec(), Qt::UTC) << row.text;
    EXPECT_EQ(HalvoDate::format(*time).toStdString(), row.written) << row.text;
  }
}

// Here `written` is the changed text and is never null. Dots before the "T" stay as they are, and
// a text without a "T" comes back unchanged.
TEST(HalvoDateTest, BringsOnlyAFractionAfterTheTimeToThreeDigits) {
  const Row rows[] = {
      {"2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56.500Z"},
      {"2024-05-01T12:34:56.123456Z", "2024-05-01T12:34:56.123Z"},
      {"2024-05-01T12:34:56Z", "2024-05-01T12:34:56Z"},
      {"2024.05.01T12:34:56Z", "2024.05.01T12:34:56Z"},
      {"2024.05.01T12:34:56.1Z", "2024.05.01T12:34:56.100Z"},
      {"2024-05-01T12:34:56.", "2024-05-01T12:34:56.000"},
      {"no time.5", "no time.5"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HalvoDate::normaliseFraction(QString::fromUtf8(row.text)).toStdString(), row.written) << row.text;
  }
}

TEST(HalvoDateTest, WritesInUtcWhateverTheTimeZone) {
  // 14:34:56.789 at two hours ahead of UTC is 12:34:56.789 in UTC.
  const QDateTime there(QDate(2024, 5, 1), QTime(14, 34, 56, 789), Qt::OffsetFromUTC, 2 * 3600);
  EXPECT_EQ(HalvoDate::format(there).toStdString(), "2024-05-01T12:34:56.789Z");
}

TEST(HalvoDateTest, WritingThenReadingGivesTheSameMillisecond) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  QRandomGenerator random(20240501);
  const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  const qint64 last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
  for (int i = 0; i < 20000; ++i) {
    // bounded() leaves out its upper limit, so 1 is added to let the last millisecond of 9999 be
    // drawn too. The 64-bit form is needed because the span in milliseconds does not fit in 32
    // bits.
    const qint64 ms = first + static_cast<qint64>(random.bounded(static_cast<quint64>(last - first + 1)));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QString text = HalvoDate::format(time);
    const std::optional<QDateTime> back = HalvoDate::parse(text);
    ASSERT_TRUE(back.has_value()) << text.toStdString();
    ASSERT_EQ(back->toMSecsSinceEpoch(), ms) << text.toStdString();
  }
}

}  // namespace
