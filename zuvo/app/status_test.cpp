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
            R"({"display":false,"hasLid":false,"lidAccess":"asks","lidClosed":false,"machine":"mac","minutes":60,)"
            R"("mode":"","on":true,"phase":"awake","problem":"","remember":false,"ruleInstalled":false,)"
            R"("since":"09:05","sleepDisabled":false,"until":""})");
  EXPECT_EQ(decoded(json.constData()), s);
  Status other = s;
  other.since = "09:06";
  EXPECT_NE(other, s);
  EXPECT_NE(qHash(other), qHash(s));

  Status linux = s;
  linux.machine = Status::Machine::Linux;
  linux.lidAccess = Status::LidAccess::Refused;
  const QByteArray linuxJson = compactJson(linux.toJson());
  EXPECT_TRUE(linuxJson.contains(R"("lidAccess":"refused")")) << linuxJson.constData();
  EXPECT_TRUE(linuxJson.contains(R"("machine":"linux")")) << linuxJson.constData();
  EXPECT_EQ(decoded(linuxJson.constData()), linux);
  EXPECT_NE(linux, s);
  EXPECT_NE(qHash(linux), qHash(s));
}

TEST(StatusTest, ReadsTheMachineAndWhatClosingTheLidNeeds) {
  using Machine = Status::Machine;
  using Access = Status::LidAccess;
  struct Row {
    const char* json;
    Machine machine;
    Access lidAccess;
  };
  const Row rows[] = {
      {R"({"machine":"linux","lidAccess":"granted","ruleInstalled":true})", Machine::Linux, Access::Granted},
      {R"({"machine":"linux","lidAccess":"asks"})", Machine::Linux, Access::Asks},
      {R"({"machine":"linux","lidAccess":"refused"})", Machine::Linux, Access::Refused},
      {R"({"machine":"mac","lidAccess":"granted","ruleInstalled":true})", Machine::Mac, Access::Granted},
      {R"({"machine":"mac","lidAccess":"asks"})", Machine::Mac, Access::Asks},
      // Blank: a worker that does not write them yet.
      {R"({})", Machine::Mac, Access::Asks},
      {R"({"ruleInstalled":true})", Machine::Mac, Access::Granted},
      {R"({"machine":null,"lidAccess":null,"ruleInstalled":true})", Machine::Mac, Access::Granted},
      {R"({"machine":"","lidAccess":"","ruleInstalled":false})", Machine::Mac, Access::Asks},
      // Names this app does not know, as a newer worker may write: read as blank.
      {R"({"machine":"windows","lidAccess":"maybe","ruleInstalled":true})", Machine::Mac, Access::Granted},
      {R"({"machine":"Mac","lidAccess":"Asks"})", Machine::Mac, Access::Asks},
  };
  for (const Row& row : rows) {
    const Status s = decoded(row.json);
    EXPECT_EQ(s.machine, row.machine) << row.json;
    EXPECT_EQ(s.lidAccess, row.lidAccess) << row.json;
  }
  for (const char* json : {R"({"machine":1})", R"({"lidAccess":true})"}) {
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
  }
}

TEST(StatusTest, AnOlderWorkersRecordReadsAsAMac) {
  // Every key such a worker writes, and nothing else.
  const Status s = decoded(
      R"({"on":true,"phase":"closed","mode":"closed","display":false,"minutes":0,"until":"","lidClosed":true,)"
      R"("sleepDisabled":true,"hasLid":true,"ruleInstalled":true,"since":"09:05","problem":"","remember":false})");
  EXPECT_EQ(s.phase, "closed");
  EXPECT_TRUE(s.ruleInstalled);
  EXPECT_EQ(s.machine, Status::Machine::Mac);
  EXPECT_EQ(s.lidAccess, Status::LidAccess::Granted);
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
