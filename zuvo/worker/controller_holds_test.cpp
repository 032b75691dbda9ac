// Holds beside the switch, inside the test process on an in-memory machine:
// what the machine's one hold does as holds come and go and the switch goes on
// and off, what the status shows, and the holds' refusals.

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "zuvo/worker/controller.hpp"
#include "zuvo/worker/settings.hpp"
#include "zuvo/worker/testing/fake_power.hpp"
#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/watched_controller.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;


const WorkerTexts& texts() { return workerTexts(Machine::Mac); }

// The payload of "hold".
std::string holdOf(std::string_view id, bool display = false, std::string_view description = "make -j8",
                   std::string_view kind = "command", std::string_view since = "") {
  return fmt::format(R"({{"id":{},"kind":{},"description":{},"display":{},"since":{}}})", halvo::json::quote(id),
                     halvo::json::quote(kind), halvo::json::quote(description), display, halvo::json::quote(since));
}
std::string releaseOf(std::string_view id) { return fmt::format(R"({{"id":{}}})", halvo::json::quote(id)); }

std::string idsOf(const Status& st) {
  std::string ids;
  for (const Hold& h : st.holds) ids += (ids.empty() ? "" : ",") + h.id;
  return ids;
}

// What the machine's hold does: none, or what it does to the display.
enum class Held { None, MaySleep, KeepOn };
Held heldOn(const FakePower& power) {
  auto d = power.heldDisplay();
  if (!d) return Held::None;
  return *d == DisplayChoice::KeepOn ? Held::KeepOn : Held::MaySleep;
}
const char* nameOf(Held h) { return h == Held::None ? "none" : h == Held::KeepOn ? "display on" : "display may sleep"; }

// A controller on the in-memory machine, its watch running.
class Holding : public WatchedController {
 public:
  explicit Holding(Charge charge = {PowerSource::Mains, -1})
      : WatchedController(std::make_shared<FakePower>(), charge) {}
};

// One request and what stands after it: the status's switch, phase, mode
// and holds (their ids, in order), the machine's hold, and how many holds the
// machine was given in all (a hold replaced is one more).
struct Step {
  std::string request, payload;
  bool on;
  const char* phase;
  const char* mode;
  const char* holds;
  Held held;
  int placed;
};
struct StepsCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(HoldsTest, TheSwitchAndTheHoldsKeepTheMachineAwakeTogether) {
  const std::string display = R"({"mode":"open","display":true,"minutes":0})";
  const std::string noDisplay = R"({"mode":"open","display":false,"minutes":0})";
  const StepsCase cases[] = {
      {"turning the switch off keeps a hold",
       {
           {"turnOn", "", true, "awake", "open", "", Held::MaySleep, 1},
           {"hold", holdOf("a1"), true, "awake", "open", "a1", Held::MaySleep, 1},
           {"turnOff", "", false, "awake", "open", "a1", Held::MaySleep, 1},
           {"release", releaseOf("a1"), false, "off", "open", "", Held::None, 1},
       }},
      {"releasing the hold keeps the switch",
       {
           {"hold", holdOf("a1"), false, "awake", "open", "a1", Held::MaySleep, 1},
           {"turnOn", "", true, "awake", "open", "a1", Held::MaySleep, 2},
           {"release", releaseOf("a1"), true, "awake", "open", "", Held::MaySleep, 2},
           {"turnOff", "", false, "off", "open", "", Held::None, 2},
       }},
      {"the same id again replaces its hold, in its place",
       {
           {"hold", holdOf("a1"), false, "awake", "open", "a1", Held::MaySleep, 1},
           {"hold", holdOf("a1", true), false, "awake", "open", "a1", Held::KeepOn, 2},
           {"hold", holdOf("b2"), false, "awake", "open", "a1,b2", Held::KeepOn, 2},
           {"hold", holdOf("a1"), false, "awake", "open", "a1,b2", Held::MaySleep, 3},
           {"release", releaseOf("zz"), false, "awake", "open", "a1,b2", Held::MaySleep, 3},
           {"release", releaseOf("a1"), false, "awake", "open", "b2", Held::MaySleep, 3},
           {"release", releaseOf("b2"), false, "off", "open", "", Held::None, 3},
           {"release", releaseOf("b2"), false, "off", "open", "", Held::None, 3},
       }},
      {"the display stays on while the switch or any hold asks for it",
       {
           {"setOptions", display, false, "off", "open", "", Held::None, 0},
           {"turnOn", "", true, "awake", "open", "", Held::KeepOn, 1},
           {"hold", holdOf("a1"), true, "awake", "open", "a1", Held::KeepOn, 1},
           {"turnOff", "", false, "awake", "open", "a1", Held::MaySleep, 2},
           {"hold", holdOf("b2", true), false, "awake", "open", "a1,b2", Held::KeepOn, 3},
           {"release", releaseOf("b2"), false, "awake", "open", "a1", Held::MaySleep, 4},
           // The switch's choice counts only while it is on.
           {"setOptions", display, false, "awake", "open", "a1", Held::MaySleep, 4},
           {"turnOn", "", true, "awake", "open", "a1", Held::KeepOn, 5},
           {"setOptions", noDisplay, true, "awake", "open", "a1", Held::MaySleep, 6},
           {"hold", holdOf("b2", true), true, "awake", "open", "a1,b2", Held::KeepOn, 7},
           {"setOptions", display, true, "awake", "open", "a1,b2", Held::KeepOn, 7},
           {"release", releaseOf("b2"), true, "awake", "open", "a1", Held::KeepOn, 7},
       }},
      {"holds alone show mode open, and the switch's mode comes back",
       {
           {"setOptions", R"({"mode":"closed","display":false,"minutes":0})", false, "off", "closed", "", Held::None,
            0},
           {"hold", holdOf("a1"), false, "awake", "open", "a1", Held::MaySleep, 1},
           {"remember", R"({"on":true})", false, "awake", "open", "a1", Held::MaySleep, 1},
           {"release", releaseOf("a1"), false, "off", "closed", "", Held::None, 1},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holding h;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.request + " " + s.payload);
      Status replied = h.c_->ok(s.request, s.payload);
      Status st = h.c_->status();
      EXPECT_EQ(halvo::json::encode(replied), halvo::json::encode(st)) << "the reply is the status";
      EXPECT_EQ(st.on, s.on);
      EXPECT_EQ(st.phase, s.phase);
      EXPECT_EQ(st.mode, s.mode);
      EXPECT_EQ(idsOf(st), s.holds);
      EXPECT_EQ(nameOf(heldOn(*h.power_)), nameOf(s.held));
      EXPECT_LE(h.power_->holds(), 1u);
      EXPECT_EQ(h.power_->holdsPlaced(), s.placed);
      // The file keeps the switch and its own mode, never a hold.
      std::string file;
      std::ifstream(h.c_->settingsFile()) >> file;
      EXPECT_EQ(file.find("hold"), std::string::npos) << file;
      if (!file.empty()) {
        EXPECT_EQ(loadSettings(h.c_->settingsFile()).settings.on, st.on);
      }
    }
  }
}

// A hold keeps what it was given, its description cut to whole characters
// and a time of day it was taken: the one it brings back from an earlier
// worker, or now.
TEST(HoldsTest, AHoldIsShownAsTaken) {
  Holding h;
  const std::string sixty = fmt::format("{:a>59}\xC3\xA9", "");  // 59 letters and é
  struct Case {
    std::string payload;
    Hold shown;
  } cases[] = {
      {holdOf("a1", false, "make -j8", "command", "14:05"), {"a1", "command", "make -j8", false, "14:05"}},
      {holdOf("b2", true, "process 1234", "process"), {"b2", "process", "process 1234", true, "now"}},
      {holdOf("c3", false, sixty + "xyz"), {"c3", "command", sixty, false, "now"}},
      {holdOf("d4", false, "x", "command", "25:00"), {"d4", "command", "x", false, "now"}},
      {holdOf(std::string(64, 'i')), {std::string(64, 'i'), "command", "make -j8", false, "now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Hold want = c.shown;
    if (want.since == "now") want.since = clockTime(h.c_->clock().now());
    Status st = h.c_->ok("hold", c.payload);
    ASSERT_FALSE(st.holds.empty());
    EXPECT_EQ(halvo::json::encode(st.holds.back()), halvo::json::encode(want));
  }
  EXPECT_EQ(h.c_->status().holds.size(), std::size(cases));
}

// Refused holds change nothing: no hold in the status, none on the machine.
TEST(HoldsTest, RefusedHoldsChangeNothing) {
  struct Case {
    const char* name;
    std::string payload;
    Charge charge;
    std::string refusal;
  };
  const Charge mains{PowerSource::Mains, -1};
  const Case cases[] = {
      {"no id", holdOf(""), mains, "A hold's id is 1 to 64 bytes long."},
      {"no payload", "", mains, "A hold's id is 1 to 64 bytes long."},
      {"an id of 65 bytes", holdOf(std::string(65, 'i')), mains, "A hold's id is 1 to 64 bytes long."},
      {"an unknown kind", holdOf("a1", false, "x", "daemon"), mains, R"(There is no kind of hold called "daemon".)"},
      {"a kind in capitals", holdOf("a1", false, "x", "Command"), mains,
       R"(There is no kind of hold called "Command".)"},
      {"no kind", R"({"id":"a1"})", mains, R"(There is no kind of hold called "".)"},
      {"on battery at the floor", holdOf("a1"), {PowerSource::Battery, 10},
       "The battery is at 10 %. zuvo keeps this Mac awake on battery only above 10 %."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holding h(c.charge);
    Status was = h.c_->status();
    auto r = h.c_->call("hold", c.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.refusal);
    Status st = h.c_->status();
    EXPECT_TRUE(st.holds.empty());
    EXPECT_EQ(st.phase, was.phase);
    EXPECT_EQ(h.power_->holdsPlaced(), 0);
  }
}

// A machine that cannot be held refuses the first hold with turnOn's
// sentence; once a hold is in place, another hold that cannot replace it for
// the display is taken, and the machine stays held as it was.
TEST(HoldsTest, AHoldThatCannotBePlacedIsRefusedOnlyWhenNoneIsInPlace) {
  Holding h;
  h.power_->failHolds(halvo::Error("caffeinate: not found"));
  auto r = h.c_->call("hold", holdOf("a1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "The Mac could not be kept awake: caffeinate: not found.");
  EXPECT_TRUE(h.c_->status().holds.empty());
  EXPECT_EQ(h.c_->status().phase, "off");

  h.power_->failHolds(std::nullopt);
  h.c_->ok("hold", holdOf("a1"));
  h.power_->failHolds(halvo::Error("caffeinate: not found"));
  EXPECT_EQ(idsOf(h.c_->ok("hold", holdOf("b2", true))), "a1,b2");
  EXPECT_EQ(heldOn(*h.power_), Held::MaySleep);
}

// Closed-lid mode goes on and off beside a hold: the switch runs in its own
// mode, and its turn-off leaves the hold of the holds in place, also once its
// helper has ended.
TEST(HoldsTest, ClosedLidModeComesAndGoesBesideAHold) {
  Holding h;
  h.c_->ok("setOptions", R"({"mode":"closed","display":false,"minutes":0})");
  h.c_->ok("hold", holdOf("a1"));
  EXPECT_EQ(loadSettings(h.c_->settingsFile()).settings.mode, "closed");
  Status on = h.c_->ok("turnOn");
  EXPECT_EQ(on.mode, "closed");
  EXPECT_EQ(on.phase, "starting");
  ASSERT_TRUE(h.until([](const Status& st) { return st.phase == "open"; }));
  EXPECT_TRUE(h.power_->helperRuns());

  Status off = h.c_->ok("turnOff");
  EXPECT_FALSE(off.on);
  EXPECT_EQ(off.phase, "awake");
  EXPECT_EQ(off.mode, "open");
  h.power_->endHelper({std::nullopt, std::string(texts().helperStopped)});
  // Its end is handled once its waiting task is gone; the watch runs on.
  ASSERT_TRUE(h.until([&](const Status&) { return h.c_->tasksRunning() == 1; }));
  Status ended = h.c_->status();
  EXPECT_EQ(ended.phase, "awake");
  EXPECT_EQ(ended.mode, "open");
  EXPECT_EQ(heldOn(*h.power_), Held::MaySleep);
  Status released = h.c_->ok("release", releaseOf("a1"));
  EXPECT_EQ(released.phase, "off");
  EXPECT_EQ(released.mode, "closed");
  EXPECT_EQ(h.power_->holds(), 0u);
}

// The timer turns the switch off and leaves the holds.
TEST(HoldsTest, TheTimerKeepsTheHolds) {
  Holding h;
  h.c_->ok("setOptions", R"({"mode":"open","display":false,"minutes":60})");
  h.c_->ok("turnOn");
  h.c_->ok("hold", holdOf("a1"));
  h.c_->clock().advance(60min);
  ASSERT_TRUE(h.until([](const Status& st) { return !st.on; }));
  Status st = h.c_->status();
  EXPECT_EQ(st.phase, "awake");
  EXPECT_EQ(idsOf(st), "a1");
  EXPECT_EQ(h.power_->holds(), 1u);
}

}  // namespace
}  // namespace zuvo
