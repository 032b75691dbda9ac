/*
 * Checks reading, comparing and rewriting the feed on documents built in memory, with no network.
 * goodEntry gives one valid entry, and with and without change or drop a single field of it, so a
 * refusal comes from that field. itemOf makes the items for feedWithEntry, whose result is read
 * back through parseFeed. Expected error texts are matched whole, so rewording a message in the
 * parser means changing it here too.
 */
#include "halvo/updates/update_feed.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A relative address replaces feed.json, the last part of the path, and stays under /app/.
const QUrl kFeed(QStringLiteral("https://example.test/app/feed.json"));

// The digest mixes upper and lower case, which the parser must accept alike.
QJsonObject goodEntry() {
  return QJsonObject{
      {"version", "1.2.0"},
      {"url", "app-1.2.0.tar.gz"},
      {"size", 10},
      {"sha256", "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"},
      {"signature",
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="},
  };
}

QByteArray feedOf(const QJsonObject& entry) {
  return QJsonDocument(QJsonObject{{"versions", QJsonArray{entry}}}).toJson();
}

QByteArray without(const char* key) {
  QJsonObject e = goodEntry();
  e.remove(QLatin1String(key));
  return feedOf(e);
}

QByteArray with(const char* key, const QJsonValue& value) {
  QJsonObject e = goodEntry();
  e[QLatin1String(key)] = value;
  return feedOf(e);
}

TEST(UpdateFeed, ReadsAnEntryWithItsAddressResolvedAgainstTheFeed) {
  auto items = parseFeed(feedOf(goodEntry()), kFeed);
  // Ends the test on a failure, since the lines below dereference the result.
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 1u);
  const UpdateItem& item = items->front();
  EXPECT_EQ(item.version, QVersionNumber(1, 2, 0));
  EXPECT_EQ(item.url, QUrl(QStringLiteral("https://example.test/app/app-1.2.0.tar.gz")));
  EXPECT_EQ(item.size, 10);
  // toHex writes lower case, so the upper-case half of the input comes back lowered.
  EXPECT_EQ(item.sha256.toHex(), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_EQ(item.signature.size(), 64);
}

TEST(UpdateFeed, VersionNumbersAreDottedWholeNumbersWithoutLeadingZeros) {
  struct Case {
    const char* text;
    std::optional<QVersionNumber> want;
  };
  // Nine digits in a part are the most that pass; ten fail. The last case ends in an Arabic-Indic
  // digit, which is a digit to Unicode but not one of 0 to 9.
  const Case cases[] = {
      {"0", QVersionNumber(0)},
      {"1.2.0", QVersionNumber(1, 2, 0)},
      {"10.0.123456789", QVersionNumber(10, 0, 123456789)},
      {"", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1..2", std::nullopt},
      {"01.2", std::nullopt},
      {"1.1234567890", std::nullopt},
      {"1.2-beta", std::nullopt},
      {"v1.2", std::nullopt},
      {"1.2\n", std::nullopt},
      {"1.\u0663", std::nullopt},
  };
  // fromUtf8 is needed for the one case that is not ASCII; fromLatin1 would split its last digit
  // into two characters.
  for (const Case& c : cases) EXPECT_EQ(parseVersion(QString::fromUtf8(c.text)), c.want) << c.text;
}

TEST(UpdateFeed, SaysWhatIsWrong) {
  struct Case {
    QByteArray json;
    std::string want;
  };
  // The version "1.2-beta" is text and fails only as a number, while 3 already fails as text,
  // hence the different messages. For the signature, "AAE=" decodes to 2 bytes and "not base64!"
  // does not decode, yet both get the same message.
  const Case cases[] = {
      {"<html>nope</html>", "the list of updates is not JSON (illegal value at offset 1)"},
      {"[1, 2]", "the list of updates is not a JSON object"},
      {"{\"items\": []}", "the list of updates has no \"versions\" list"},
      {"{\"versions\": [7]}", "entry 1 of the list of updates is not an object"},
      {without("version"), "entry 1 of the list of updates lacks \"version\""},
      {without("url"), "entry 1 of the list of updates lacks \"url\""},
      {without("size"), "entry 1 of the list of updates lacks \"size\""},
      {without("sha256"), "entry 1 of the list of updates lacks \"sha256\""},
      {without("signature"), "entry 1 of the list of updates lacks \"signature\""},
      {with("version", "1.2-beta"), "entry 1 of the list of updates has no version number in \"version\""},
      {with("version", 3), "entry 1 of the list of updates has no text in \"version\""},
      {with("url", ""), "entry 1 of the list of updates has no text in \"url\""},
      {with("size", "10"), "entry 1 of the list of updates has no whole number of bytes in \"size\""},
      {with("size", -1), "entry 1 of the list of updates has no whole number of bytes in \"size\""},
      {with("size", 1.5), "entry 1 of the list of updates has no whole number of bytes in \"size\""},
      {with("sha256", "zz"), "entry 1 of the list of updates has no SHA-256 digest in \"sha256\""},
      {with("signature", "AAE="), "entry 1 of the list of updates has no Ed25519 signature in \"signature\""},
      {with("signature", "not base64!"), "entry 1 of the list of updates has no Ed25519 signature in \"signature\""},
  };
  for (const Case& c : cases) {
    auto items = parseFeed(c.json, kFeed);
    ASSERT_FALSE(items) << c.json.toStdString();
    EXPECT_EQ(items.error().text(), c.want) << c.json.toStdString();
  }
}

TEST(UpdateFeed, NewestAfterTheRunningVersion) {
  // Only the version is set, since newestAfter looks at no other field.
  auto item = [](int a, int b, int c) { return UpdateItem{QVersionNumber(a, b, c)}; };
  // 1.10.0 is later than 1.9.9 by number though not as text, and it stands neither first nor last,
  // so its position alone cannot make it the answer.
  const std::vector<UpdateItem> items{item(1, 1, 0), item(1, 10, 0), item(1, 9, 9), item(0, 9, 0)};
  EXPECT_EQ(newestAfter(items, QVersionNumber(1, 2, 0))->version, QVersionNumber(1, 10, 0));
  EXPECT_FALSE(newestAfter(items, QVersionNumber(1, 10, 0)));
  EXPECT_FALSE(newestAfter(items, QVersionNumber(2)));
  EXPECT_FALSE(newestAfter({}, QVersionNumber(1)));
  // Missing parts count as 0: a version spelt longer is the same version.
  const std::vector<UpdateItem> same{item(1, 0, 0), UpdateItem{QVersionNumber({1, 0, 0, 0})}};
  EXPECT_FALSE(newestAfter(same, QVersionNumber(1)));
  EXPECT_FALSE(newestAfter(same, QVersionNumber(1, 0, 0)));
  EXPECT_EQ(newestAfter(same, QVersionNumber(0, 9))->version, QVersionNumber(1, 0, 0));
}

TEST(UpdateFeed, VersionNumbersAreDottedDigits) {
  EXPECT_EQ(parseVersion(QStringLiteral("1.2.3")), QVersionNumber(1, 2, 3));
  EXPECT_EQ(parseVersion(QStringLiteral("4")), QVersionNumber(4));
  EXPECT_EQ(parseVersion(QStringLiteral("10.0.203")), QVersionNumber(10, 0, 203));
  // One spelling for each version: no leading zeros.
  for (const char* bad : {"", "1.", ".1", "1.2-beta", "v1", "1..2", " 1", "01", "1.02", "1.00"})
    EXPECT_FALSE(parseVersion(QString::fromLatin1(bad))) << bad;
}

}  // namespace

namespace {

// The version must be one that parseVersion accepts, since its result is dereferenced unchecked.
// The fill gives each item a digest and signature of its own, which shows later whose entry was
// kept. The address stays empty because feedWithEntry takes it separately.
UpdateItem itemOf(const char* version, char fill) {
  return UpdateItem{*parseVersion(QString::fromLatin1(version)), {}, 42, QByteArray(32, fill), QByteArray(64, fill)};
}

TEST(UpdateFeed, AnEntryWrittenReplacesOnlyTheEntryOfItsVersion) {
  auto first = feedWithEntry({}, itemOf("1.2.0", 'a'), QStringLiteral("app-1.2.0.tar.gz"));
  ASSERT_TRUE(first) << first.error().text();
  auto second = feedWithEntry(*first, itemOf("1.3.0", 'b'), QStringLiteral("https://cdn.test/app-1.3.0.tar.gz"));
  ASSERT_TRUE(second) << second.error().text();
  // 1.2 is the same version as 1.2.0: its entry goes, and the new one comes last.
  auto third = feedWithEntry(*second, itemOf("1.2", 'c'), QStringLiteral("app-1.2.tar.gz"));
  ASSERT_TRUE(third) << third.error().text();

  auto items = parseFeed(*third, kFeed);
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].version, QVersionNumber(1, 3, 0));
  EXPECT_EQ((*items)[0].url, QUrl(QStringLiteral("https://cdn.test/app-1.3.0.tar.gz")));
  EXPECT_EQ((*items)[0].sha256, QByteArray(32, 'b'));
  // QVersionNumber's == tells 1.2 from 1.2.0, so this shows that the new entry is the one left.
  EXPECT_EQ((*items)[1].version, QVersionNumber(1, 2));
  EXPECT_EQ((*items)[1].url, QUrl(QStringLiteral("https://example.test/app/app-1.2.tar.gz")));
  EXPECT_EQ((*items)[1].size, 42);
  EXPECT_EQ((*items)[1].sha256, QByteArray(32, 'c'));
  EXPECT_EQ((*items)[1].signature, QByteArray(64, 'c'));
}

TEST(UpdateFeed, AFeedTheUpdaterCannotReadIsNotRewritten) {
  struct Case {
    const char* name;
    QByteArray feed;
  };
  // The three fail at different depths: in the JSON parser, at the missing list and inside an
  // entry. The item to add is valid, so the refusal comes from the old feed alone.
  const Case cases[] = {
      {"not JSON", "{\"versions\": ["},
      {"no list of versions", "{\"items\": []}"},
      {"an entry without a signature", without("signature")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(feedWithEntry(c.feed, itemOf("1.3.0", 'b'), QStringLiteral("app-1.3.0.tar.gz")));
  }
}

}  // namespace
