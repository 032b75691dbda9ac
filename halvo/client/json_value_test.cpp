/*
 * Checks that text is read as exactly one JSON value of any kind, written back compactly, and
 * compared and hashed by content.
 */
#include "halvo/client/json_value.hpp"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(JsonValueTest, ReadsAnySingleValueAndNothingElse) {
  for (const char* ok : {"1", "\"x\"", "true", "null", "[1,2]", "{\"a\":1}", " 2.5 "})
    EXPECT_TRUE(parseJson(QByteArray(ok)).has_value()) << ok;
  for (const char* bad : {"", "1,2", "[1]]", "{", "nul", "1 2"})
    EXPECT_FALSE(parseJson(QByteArray(bad)).has_value()) << bad;
  EXPECT_EQ(compactJson(QJsonValue("a\"b")), R"("a\"b")");
  // QJsonObject keeps its keys sorted, so "a" comes out before "b" although it was inserted
  // second.
  EXPECT_EQ(compactJson(QJsonObject{{"b", 1}, {"a", QJsonArray{true}}}), R"({"a":[true],"b":1})");
}

TEST(JsonValueTest, ValuesCompareAndHashByContent) {
  auto value = [](const char* json) { return *JSONValue::fromJson(*parseJson(QByteArray(json))); };
  EXPECT_EQ(value(R"({"a":1,"b":[1,2]})"), value(R"({"b":[1,2],"a":1.0})"));
  // Values that compare equal must hash alike, or a hash lookup would miss them; here key order
  // and 1 against 1.0 differ.
  EXPECT_EQ(qHash(value(R"({"a":1,"b":[1,2]})")), qHash(value(R"({"b":[1,2],"a":1.0})")));
  EXPECT_NE(value("[1,2]"), value("[2,1]"));
  EXPECT_NE(value("0"), value("false"));
  EXPECT_NE(value("null"), value("false"));
  EXPECT_EQ(value("null").kind(), JSONValue::Case::Null);
  EXPECT_EQ(value("3").kind(), JSONValue::Case::Number);
  EXPECT_EQ(JSONValue::fromJson(QJsonValue(QJsonValue::Undefined)).error(), "unrecognised JSON");
}

}  // namespace
