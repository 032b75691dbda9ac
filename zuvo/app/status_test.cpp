/*
 * Checks the status record's JSON in both directions, its equality and hash, and the names and
 * payloads of requests. Cases that expect a readable record pass raw JSON to decoded, which
 * reports a failure but still returns a blank Status; cases that expect a refusal call decodeJson
 * themselves and look only at has_value. Written records are compared as compact text, whose keys
 * stand in alphabetical order because QJsonObject sorts them. The cases share no state, so they
 * can run in any order.
 */
#include "zuvo/app/status.hpp"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <set>
#include <string>

#include "halvo/client/json_value.hpp"

namespace zuvo::app {
namespace {

using Mode = Status::Mode;
using Phase = Status::Phase;

// Decodes JSON that is expected to be readable. On failure the test is marked failed and goes on
// with a blank Status, so later checks in the same case may fail as a consequence.
Status decoded(const char* json) {
  auto s = decodeJson<Status>(QByteArray(json));
  // The message after the macro is evaluated only when the check fails, which is what allows
  // s.error() here: an expected that holds a value has no error to read.
  EXPECT_TRUE(s.has_value()) << json << ": " << s.error().toStdString();
  return s.value_or(Status{});
}

TEST(StatusTest, AbsentOrNullKeysReadBlankAndUnknownKeysAreIgnored) {
  // Differs from the blank status in one field, so the equality below also shows that reading "on"
  // touched nothing else.
  Status on;
  on.on = true;
  EXPECT_EQ(decoded(R"({"on":true})"), on);
  EXPECT_EQ(decoded(R"({"minutes":null,"until":null})"), Status{});
  // The reader looks up its own keys and does not walk the object, so "armed" goes unnoticed.
  EXPECT_EQ(decoded(R"({"armed":true})"), Status{});
}

TEST(StatusTest, AKeyOfTheWrongTypeFailsTheRecord) {
  // In turn: a string for a number, a number for a boolean, a boolean for a name, a fraction, and
  // a record that is no object. Nothing is converted, so "60" does not pass for 60.
  for (const char* json : {R"({"minutes":"60"})", R"({"on":1})", R"({"phase":false})", R"({"minutes":1.5})", "[]"}) {
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
  }
}

TEST(StatusTest, WritesEveryKeyAndReadsItBack) {
  Status s;
  s.on = true;
  s.phase = Phase::Awake;
  s.minutes = 60;
  s.since = "09:05";
  const QByteArray json = compactJson(s.toJson());
  // The full text pins the blank values as well: a mode of None is written as "", a missing
  // battery as -1, and the floor as its default of 10.
  EXPECT_EQ(json,
            R"({"battery":-1,"batteryFloor":10,"display":false,"hasLid":false,"holds":[],"lidAccess":"asks","lidClosed":false,)"
            R"("machine":"mac","minutes":60,"mode":"","on":true,"onBattery":false,"phase":"awake","problem":"",)"
            R"("remember":false,"ruleInstalled":false,)"
            R"("since":"09:05","sleepDisabled":false,"until":""})");
  EXPECT_EQ(decoded(json.constData()), s);
  Status other = s;
  other.since = "09:06";
  EXPECT_NE(other, s);
  // Different values may share a hash in general. This pair shows that since takes part in it.
  EXPECT_NE(qHash(other), qHash(s));

  Status linux = s;
  linux.machine = Status::Machine::Linux;
  // Refused cannot come from the fallback on ruleInstalled, which gives Granted or Asks, so
  // reading it back shows that the key itself was used.
  linux.lidAccess = Status::LidAccess::Refused;
  const QByteArray linuxJson = compactJson(linux.toJson());
  EXPECT_TRUE(linuxJson.contains(R"("lidAccess":"refused")")) << linuxJson.constData();
  EXPECT_TRUE(linuxJson.contains(R"("machine":"linux")")) << linuxJson.constData();
  EXPECT_EQ(decoded(linuxJson.constData()), linux);
  EXPECT_NE(linux, s);
  EXPECT_NE(qHash(linux), qHash(s));

  Status onBattery = s;
  // All three values differ from their defaults, so the round trip cannot succeed by leaving a
  // field blank.
  onBattery.batteryFloor = 20;
  onBattery.battery = 42;
  onBattery.onBattery = true;
  const QByteArray batteryJson = compactJson(onBattery.toJson());
  // The two keys are neighbours in sorted order, so one piece of text checks both.
  EXPECT_TRUE(batteryJson.contains(R"("battery":42,"batteryFloor":20,)")) << batteryJson.constData();
  EXPECT_TRUE(batteryJson.contains(R"("onBattery":true)")) << batteryJson.constData();
  EXPECT_EQ(decoded(batteryJson.constData()), onBattery);
  EXPECT_NE(onBattery, s);
  EXPECT_NE(qHash(onBattery), qHash(s));
}

// A worker that does not write the battery's keys yet meant the default floor
// and no battery: never a floor of 0, which would be the guard switched off.
TEST(StatusTest, ReadsTheBatteryAndItsFloor) {
  struct Row {
    const char* json;
    qint64 batteryFloor;
    qint64 battery;
    bool onBattery;
  };
  // The 10 in the blank rows is contract::kDefaultBatteryFloor written out, so a change of that
  // default shows up here. The row with a floor of 0 shows that 0 is kept and not taken for an
  // absent key.
  const Row rows[] = {
      {R"({"batteryFloor":20,"battery":42,"onBattery":true})", 20, 42, true},
      {R"({"batteryFloor":0,"battery":100,"onBattery":false})", 0, 100, false},
      {R"({"batteryFloor":10,"battery":-1,"onBattery":false})", 10, -1, false},
      // Blank: a worker that does not write them yet.
      {R"({})", 10, -1, false},
      {R"({"batteryFloor":null,"battery":null,"onBattery":null})", 10, -1, false},
      // A floor this app offers no choice for, as a newer worker may have: read as it is.
      {R"({"batteryFloor":15,"battery":9,"onBattery":true})", 15, 9, true},
  };
  for (const Row& row : rows) {
    const Status s = decoded(row.json);
    EXPECT_EQ(s.batteryFloor, row.batteryFloor) << row.json;
    EXPECT_EQ(s.battery, row.battery) << row.json;
    EXPECT_EQ(s.onBattery, row.onBattery) << row.json;
  }
  // A boolean reads as 0 both as a double and as an integer, so {"battery":true} is refused by the
  // type check alone, whereas 4.5 is refused because it is not whole.
  for (const char* json : {R"({"batteryFloor":"10"})", R"({"battery":4.5})", R"({"onBattery":1})",
                           R"({"battery":true})"}) {
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
  }
}

TEST(StatusTest, ReadsTheMachineAndWhatClosingTheLidNeeds) {
  using Machine = Status::Machine;
  using Access = Status::LidAccess;
  struct Row {
    const char* json;
    Machine machine;
    Access lidAccess;
  };
  // Where lidAccess is blank or unknown, ruleInstalled decides: true gives Granted, false or
  // absent gives Asks. That is why "maybe" beside an installed rule is expected as Granted.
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
  // An unknown name is tolerated, but a value that is no string is not.
  for (const char* json : {R"({"machine":1})", R"({"lidAccess":true})"}) {
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
  }
}

// The worker writes every name from the contract's tables: each reads as its
// enumerator and is written back as it came.
TEST(StatusTest, ReadsAndWritesEveryNameOfTheContract) {
  // The read argument picks the field to return, so one helper serves four enums with different
  // types.
  const auto roundTrip = [](std::string_view key, std::string_view name, auto read) {
    // The name goes in without escaping, which holds as long as the contract's names contain no
    // quotes or backslashes. For the phase "awake" the text is {"phase":"awake"}.
    const QString json = QStringLiteral(R"({"%1":"%2"})")
                             .arg(QLatin1String(key.data(), qsizetype(key.size())),
                                  QLatin1String(name.data(), qsizetype(name.size())));
    const Status s = decoded(json.toUtf8().constData());
    EXPECT_EQ(s.toJson().toObject().value(QLatin1String(key.data(), qsizetype(key.size()))).toString().toStdString(),
              name)
        << json.toStdString();
    return read(s);
  };
  namespace key = contract::key;
  // Going through the table covers a name added to the contract without a change here.
  // Phase(int(value)) expects the enumerator with the same number, the rule that the casts in the
  // reader and writer rely on.
  for (const auto& [value, name] : contract::kPhases)
    EXPECT_EQ(roundTrip(key::kPhase, name, [](const Status& s) { return s.phase; }), Phase(int(value))) << name;
  for (const auto& [value, name] : contract::kModes)
    EXPECT_EQ(roundTrip(key::kMode, name, [](const Status& s) { return s.mode; }), Mode(int(value))) << name;
  for (const auto& [value, name] : contract::kMachines)
    EXPECT_EQ(roundTrip(key::kMachine, name, [](const Status& s) { return s.machine; }), Status::Machine(int(value)))
        << name;
  // No ruleInstalled is in the JSON, so the fallback is Asks, and the other names can only come
  // from the key.
  for (const auto& [value, name] : contract::kLidAccesses)
    EXPECT_EQ(roundTrip(key::kLidAccess, name, [](const Status& s) { return s.lidAccess; }),
              Status::LidAccess(int(value)))
        << name;
}

// A phase or mode that is blank or that this app does not know reads as None,
// and None writes blank; a name of the wrong type still fails the record.
TEST(StatusTest, AnUnknownPhaseOrModeReadsAsNone) {
  // The last two rows show that names are matched exactly, without folding case or trimming
  // blanks.
  for (const char* json : {R"({})", R"({"phase":null,"mode":null})", R"({"phase":"","mode":""})",
                           R"({"phase":"later","mode":"sideways"})", R"({"phase":"Awake","mode":"Open"})",
                           R"({"phase":"open ","mode":" closed"})"}) {
    const Status s = decoded(json);
    EXPECT_EQ(s.phase, Phase::None) << json;
    EXPECT_EQ(s.mode, Mode::None) << json;
  }
  const QByteArray blank = compactJson(Status{}.toJson());
  EXPECT_TRUE(blank.contains(R"("mode":"",)") && blank.contains(R"("phase":"",)")) << blank.constData();
  for (const char* json : {R"({"phase":1})", R"({"mode":true})"})
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
}

// The record the app writes, and each hold in it, has exactly the contract's keys.
TEST(StatusTest, WritesExactlyTheContractsKeys) {
  // toJson writes its keys whatever the values are, so a blank record is enough. Comparing sets
  // leaves order aside and fails on a key too many as well as on one too few.
  std::set<std::string> written;
  for (const QString& key : Status{}.toJson().toObject().keys()) written.insert(key.toStdString());
  EXPECT_EQ(written, std::set<std::string>(contract::kStatusKeys.begin(), contract::kStatusKeys.end()));
  std::set<std::string> holdKeys;
  for (const QString& key : Hold{}.toJson().keys()) holdKeys.insert(key.toStdString());
  EXPECT_EQ(holdKeys, std::set<std::string>(contract::kHoldKeys.begin(), contract::kHoldKeys.end()));
}

TEST(StatusTest, AnOlderWorkersRecordReadsAsAMac) {
  // Every key such a worker writes, and nothing else.
  const Status s = decoded(
      R"({"on":true,"phase":"closed","mode":"closed","display":false,"minutes":0,"until":"","lidClosed":true,)"
      R"("sleepDisabled":true,"hasLid":true,"ruleInstalled":true,"since":"09:05","problem":"","remember":false})");
  // Phase and mode both say "closed" here, and each is looked up among its own names.
  EXPECT_EQ(s.phase, Status::Phase::Closed);
  EXPECT_TRUE(s.ruleInstalled);
  EXPECT_EQ(s.machine, Status::Machine::Mac);
  // Derived from ruleInstalled, since the record has no lidAccess.
  EXPECT_EQ(s.lidAccess, Status::LidAccess::Granted);
  EXPECT_EQ(s.batteryFloor, 10);
  EXPECT_EQ(s.battery, -1) << "no battery: the panel shows no floor";
  EXPECT_FALSE(s.onBattery);
  EXPECT_TRUE(s.holds.isEmpty()) << "an older worker has no holds";
}

// The holds read in their order, each field by its key; written back, they
// read the same; a hold of the wrong shape fails the whole record.
TEST(StatusTest, ReadsTheHoldsInTheirOrder) {
  const Status s = decoded(
      R"({"on":false,"holds":[{"id":"h1","kind":"command","description":"make -j8","display":false,"since":"14:05"},)"
      R"({"id":"h2","kind":"process","description":"process 1234","display":true,"since":"14:07"}]})");
  // The values follow the order in which Hold declares its fields: id, kind, description, display,
  // since. Moving a field there changes what these lists mean.
  const QList<Hold> want{{"h1", "command", "make -j8", false, "14:05"}, {"h2", "process", "process 1234", true, "14:07"}};
  EXPECT_EQ(s.holds, want);
  // Compares the expected with a Status: one that holds an error is unequal, so this also checks
  // that the reading succeeded.
  EXPECT_EQ(Status::fromJson(s.toJson()), s);
  // Removing the last hold leaves the other fields equal, so the differences below come from the
  // list alone.
  Status without = s;
  without.holds.pop_back();
  EXPECT_NE(without, s);
  EXPECT_NE(qHash(without), qHash(s));

  EXPECT_TRUE(decoded(R"({"holds":null})").holds.isEmpty());
  EXPECT_TRUE(decoded(R"({"holds":[]})").holds.isEmpty());
  EXPECT_EQ(decoded(R"({"holds":[{"id":"h1"}]})").holds, (QList<Hold>{{.id = "h1"}})) << "absent keys read blank";
  // In the last row the first hold is good and the second is not, and the status fails all the
  // same instead of keeping the first.
  for (const char* json : {R"({"holds":{}})", R"({"holds":[1]})", R"({"holds":[{"id":5}]})",
                           R"({"holds":[{"id":"h1"},{"display":"yes"}]})"})
    EXPECT_FALSE(decodeJson<Status>(QByteArray(json)).has_value()) << json;
}

// Names and payloads are written out as literals, so a renamed request or key fails here even if
// the code agrees with itself.
TEST(StatusTest, RequestsCarryTheirNamesAndPayloads) {
  struct Row {
    const char* name;
    QJsonValue payload;
    const char* wantName;
    const char* wantPayload;
  };
  // The first setOptions row sets no floor and its payload has no batteryFloor key, while the row
  // with 0 does carry it: the worker can tell "leave it" from "never".
  const Row rows[] = {
      {TurnOnRequest::name, TurnOnRequest{}.toJson(), "turnOn", "{}"},
      {TurnOffRequest::name, TurnOffRequest{}.toJson(), "turnOff", "{}"},
      {SetOptionsRequest::name, SetOptionsRequest{Status::Mode::Closed, false, 0}.toJson(), "setOptions",
       R"({"display":false,"minutes":0,"mode":"closed"})"},
      {SetOptionsRequest::name,
       SetOptionsRequest{.mode = Status::Mode::Open, .display = true, .minutes = 60, .batteryFloor = 20}.toJson(),
       "setOptions", R"({"batteryFloor":20,"display":true,"minutes":60,"mode":"open"})"},
      // Never is a floor of 0, sent as such.
      {SetOptionsRequest::name, SetOptionsRequest{.mode = Status::Mode::Open, .batteryFloor = 0}.toJson(),
       "setOptions", R"({"batteryFloor":0,"display":false,"minutes":0,"mode":"open"})"},
      {RememberRequest::name, RememberRequest{true}.toJson(), "remember", R"({"on":true})"},
  };
  for (const Row& row : rows) {
    // Compares the characters, since two equal literals need not share an address.
    EXPECT_STREQ(row.name, row.wantName);
    EXPECT_EQ(compactJson(row.payload), row.wantPayload) << row.wantName;
  }
}

}  // namespace
}  // namespace zuvo::app
