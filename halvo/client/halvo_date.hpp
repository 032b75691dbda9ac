#pragma once
// Points in time as ISO 8601 text, for apps whose workers send such times.

#include <QDateTime>
#include <QString>

#include <optional>

// Reads ISO 8601 times tolerantly (any number of fraction digits, or none) and
// writes one fixed form. Both use one layout: "yyyy-MM-ddTHH:mm:ss", then
// optionally "." and exactly three fraction digits, then the zone.
//
// Zones the layout reads: "Z"; an offset of sign, two hour digits and two
// minute digits with nothing between them ("+0200", "-0530"); or no zone at
// all, which is read as UTC, the zone assumed. An offset with a colon
// ("+02:00"), an hours-only offset ("+02") and a lower-case "z" are not read.
// Nothing before or after the layout is allowed.
namespace HalvoDate {

// The point in time the text denotes, in UTC; none when it cannot be read.
// A fraction of any length is first brought to three digits: padded with
// zeros on the right, or cut after the third digit (no rounding).
std::optional<QDateTime> parse(const QString& text);

// The point in time in UTC with three fraction digits: "2024-05-01T12:34:56.789Z".
QString format(const QDateTime& time);

// The text with the fraction of its seconds brought to exactly three digits;
// only a "." after the first "T" counts. Unchanged when there is no such ".".
QString normaliseFraction(const QString& text);

}  // namespace HalvoDate
