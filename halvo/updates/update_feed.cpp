/*
 * Reads the feed's JSON into update items, writes entries into it and picks the version to offer.
 * parseFeed hands the entries in order to readEntry, which checks them field by field; the first
 * fault ends the reading, so a caller gets the whole list or one error. feedWithEntry passes both
 * its input and its own output through parseFeed, so what it returns is readable by the same
 * rules.
 */
#include "halvo/updates/update_feed.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include "halvo/base/text.hpp"

namespace {

// The index counts from 0 and the message from 1: index 0 is reported as entry 1.
halvo::Error entryError(qsizetype index, const QString& what) {
  return halvo::formatError("entry {} of the list of updates {}", index + 1, what.toStdString());
}

// An absent key and an unusable value get different messages; a JSON null, a number and an empty
// string all count as having no text.
halvo::Result<QString> textField(const QJsonObject& entry, qsizetype index, const char* key) {
  QJsonValue v = entry.value(QLatin1String(key));
  if (v.isUndefined()) return halvo::fail(entryError(index, QStringLiteral("lacks \"%1\"").arg(key)));
  if (!v.isString() || v.toString().isEmpty())
    return halvo::fail(entryError(index, QStringLiteral("has no text in \"%1\"").arg(key)));
  return v.toString();
}

halvo::Result<qint64> sizeField(const QJsonObject& entry, qsizetype index) {
  QJsonValue v = entry.value(QLatin1String("size"));
  if (v.isUndefined()) return halvo::fail(entryError(index, QStringLiteral("lacks \"size\"")));
  // JSON numbers are doubles; a size beyond 2^53 is not one we would download anyway.
  double d = v.toDouble(-1);
  // The range is checked before the cast, since converting a double that qint64 cannot hold is
  // undefined. The round trip then refuses fractions: 1.5 becomes 1, which is not 1.5.
  if (!v.isDouble() || d < 0 || d > 9007199254740992.0 || d != static_cast<double>(static_cast<qint64>(d)))
    return halvo::fail(entryError(index, QStringLiteral("has no whole number of bytes in \"size\"")));
  return static_cast<qint64>(d);
}

halvo::Result<UpdateItem> readEntry(const QJsonValue& value, qsizetype index, const QUrl& address) {
  if (!value.isObject()) return halvo::fail(entryError(index, QStringLiteral("is not an object")));
  QJsonObject entry = value.toObject();
  auto version = textField(entry, index, "version");
  if (!version) return halvo::fail(version.error());
  auto number = parseVersion(*version);
  if (!number) return halvo::fail(entryError(index, QStringLiteral("has no version number in \"version\"")));
  auto url = textField(entry, index, "url");
  if (!url) return halvo::fail(url.error());
  QUrl relative(*url, QUrl::StrictMode);
  if (!relative.isValid()) return halvo::fail(entryError(index, QStringLiteral("has no address in \"url\"")));
  auto size = sizeField(entry, index);
  if (!size) return halvo::fail(size.error());
  auto sha = textField(entry, index, "sha256");
  if (!sha) return halvo::fail(sha.error());
  static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
  // Checked before the decoding below, because fromHex skips characters that are no hex digits
  // instead of failing.
  if (!hex64.match(*sha).hasMatch())
    return halvo::fail(entryError(index, QStringLiteral("has no SHA-256 digest in \"sha256\"")));
  auto signature = textField(entry, index, "signature");
  if (!signature) return halvo::fail(signature.error());
  // Without the abort option stray characters would be skipped. The length is checked as well:
  // "AAE=" is good base64 but holds only 2 bytes.
  auto decoded = QByteArray::fromBase64Encoding(signature->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 64)
    return halvo::fail(entryError(index, QStringLiteral("has no Ed25519 signature in \"signature\"")));
  return UpdateItem{*number, address.resolved(relative), *size, QByteArray::fromHex(sha->toLatin1()),
                    decoded.decoded};
}

}  // namespace

// Read by hand, not by a regular expression: the app reads its own version
// as it starts, and the expression engine would be loaded for that alone.
std::optional<QVersionNumber> parseVersion(const QString& text) {
  // Nine digits reach 999999999 at most, which fits the 32-bit int of a QVersionNumber segment;
  // ten could overflow it.
  constexpr qsizetype kMostDigits = 9;
  for (const QString& part : text.split(u'.')) {
    // split keeps empty parts, so "", "1." and "1..2" all end here.
    if (part.isEmpty() || part.size() > kMostDigits || (part.size() > 1 && part.front() == u'0')) return std::nullopt;
    // Compared with the ASCII digits because QChar::isDigit also accepts those of other scripts.
    if (!std::ranges::all_of(part, [](QChar c) { return c >= u'0' && c <= u'9'; })) return std::nullopt;
  }
  return QVersionNumber::fromString(text);
}

halvo::Result<std::vector<UpdateItem>> parseFeed(const QByteArray& json, const QUrl& address) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return halvo::fail(halvo::formatError("the list of updates is not JSON ({} at offset {})", error.errorString().toStdString(),
                                     error.offset));
  if (!doc.isObject()) return halvo::fail(halvo::Error("the list of updates is not a JSON object"));
  QJsonValue versions = doc.object().value(QLatin1String("versions"));
  if (!versions.isArray()) return halvo::fail(halvo::Error("the list of updates has no \"versions\" list"));
  std::vector<UpdateItem> items;
  const QJsonArray entries = versions.toArray();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    auto item = readEntry(entries.at(i), i, address);
    if (!item) return halvo::fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

halvo::Result<QByteArray> feedWithEntry(const QByteArray& json, const UpdateItem& item, const QString& url) {
  QJsonObject entry{{QStringLiteral("version"), item.versionText()},
                    {QStringLiteral("url"), url},
                    {QStringLiteral("size"), static_cast<double>(item.size)},
                    {QStringLiteral("sha256"), QString::fromLatin1(item.sha256.toHex())},
                    {QStringLiteral("signature"), QString::fromLatin1(item.signature.toBase64())}};
  QJsonObject feed;
  QJsonArray versions;
  if (!json.trimmed().isEmpty()) {
    if (auto read = parseFeed(json, QUrl()); !read) return halvo::fail(read.error());
    // Starting from the old object keeps its other top-level keys; only the list of versions is
    // replaced below.
    feed = QJsonDocument::fromJson(json).object();
    for (const QJsonValue& old : feed.value(QLatin1String("versions")).toArray()) {
      auto version = parseVersion(old.toObject().value(QLatin1String("version")).toString());
      // Equality is by value, not by spelling, so adding 1.2 drops an entry for 1.2.0.
      if (version && compareVersions(*version, item.version) != 0) versions.append(old);
    }
  }
  versions.append(entry);
  feed[QStringLiteral("versions")] = versions;
  QByteArray written = QJsonDocument(feed).toJson(QJsonDocument::Indented);
  // Catches a faulty item as well: a digest of 31 bytes is written as 62 hex digits and refused.
  if (auto check = parseFeed(written, QUrl()); !check) return halvo::fail(check.error());
  return written;
}

// QVersionNumber's own comparison puts 1.2 before 1.2.0, so both go as text through the shared
// one, which holds them equal.
std::strong_ordering compareVersions(const QVersionNumber& a, const QVersionNumber& b) {
  return halvo::compareVersions(a.toString().toStdString(), b.toString().toStdString());
}

std::optional<UpdateItem> newestAfter(const std::vector<UpdateItem>& items, const QVersionNumber& current) {
  const UpdateItem* best = nullptr;
  for (const UpdateItem& item : items) {
    // Both comparisons are strict, so the running version is not offered and the earlier of two
    // equal entries stays. For 1.1.0, 1.10.0 and 1.9.9 after 1.2.0, the first is skipped, the
    // second becomes best and the third does not beat it.
    if (compareVersions(item.version, current) > 0 && (!best || compareVersions(item.version, best->version) > 0))
      best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}
