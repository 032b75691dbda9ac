#include "zuvo/app/status.hpp"

#include <gtest/gtest.h>

#include "halvo/client/json_value.hpp"

namespace zuvo::app {
namespace {

Status decoded(const char* json) {
  auto s = decodeJson<Status>(QByteArray(json));
  EXPECT_TRUE(s.has_value()) << json << ": " << s.error().toStdString();
  return s.value_or(Status{});
}

TEST(StatusTest, AbsentOrNullKeysReadBlankAndUnknownKeysAreIgnored) {
  Status on;
  on.on = true;
  EXPECT_EQ(decoded(R"({"on":true})"), on);
  EXPECT_EQ(decoded(R"({"minutes":null,"until":null})"), Status{});
  EXPECT_EQ(decoded(R"({"armed":true})"), Status{});
}

TEST(StatusTest, AKeyOfTheWrongTypeFailsTheRecord) {
  for (const char* json : {R"({"minutes":"60"})", R"({"on":1})", R"({"phase":false})", R"({"minutes":1.5})", "[]"}) {
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
  }
}

TEST(StatusTest, WritesEveryKeyAndReadsItBack) {
  Status s;
  s.on = true;
  s.phase = "awake";
  s.minutes = 60;
  s.since = "09:05";
  const QByteArray json = compactJson(s.toJson());
  EXPECT_EQ(json,
            R"({"display":false,"hasLid":false,"lidClosed":false,"minutes":60,"mode":"","on":true,"phase":"awake",)"
            R"("problem":"","remember":false,"ruleInstalled":false,"since":"09:05","sleepDisabled":false,"until":""})");
  EXPECT_EQ(decoded(json.constData()), s);
  Status other = s;
  other.since = "09:06";
  EXPECT_NE(other, s);
  EXPECT_NE(qHash(other), qHash(s));
}

TEST(StatusTest, RequestsCarryTheirNamesAndPayloads) {
  struct Row {
    const char* name;
    QJsonValue payload;
    const char* wantName;
    const char* wantPayload;
  };
  const Row rows[] = {
      {TurnOnRequest::name, TurnOnRequest{}.toJson(), "turnOn", "{}"},
      {TurnOffRequest::name, TurnOffRequest{}.toJson(), "turnOff", "{}"},
      {SetOptionsRequest::name, SetOptionsRequest{"closed", false, 0}.toJson(), "setOptions",
       R"({"display":false,"minutes":0,"mode":"closed"})"},
      {RememberRequest::name, RememberRequest{true}.toJson(), "remember", R"({"on":true})"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(row.name, row.wantName);
    EXPECT_EQ(compactJson(row.payload), row.wantPayload) << row.wantName;
  }
}

}  // namespace
}  // namespace zuvo::app
