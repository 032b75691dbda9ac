// The keep-awake states and their transitions, inside the test process on an
// in-memory machine: each path walks rows of the table at the top of
// controller.cpp from the switch off, and after every step the controller must
// look as the state it reached looks from outside. The paths include the
// interleavings that real machines showed the hard way.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/testing/eventually.hpp"
#include "zuvo/worker/controller.hpp"
#include "zuvo/worker/helper_flag.hpp"
#include "zuvo/worker/testing/fake_power.hpp"
#include "zuvo/worker/testing/local_controller.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using Verdict = HelperFlag::Verdict;
using K = KeepAwake;

// Generous: reached only when the controller is wrong.
constexpr auto kSettle = std::chrono::seconds(10);

const WorkerTexts& texts() { return workerTexts(Machine::Mac); }

// What the test does.
enum class Event {
  TurnOnOpen,    // mode "open" chosen while off, then turnOn
  TurnOnClosed,  // mode "closed" chosen while off, then turnOn
  TurnOff,
  ToOpen,        // setOptions to mode "open"
  ToClosed,      // setOptions to mode "closed"
  Give,          // the password given at the prompt
  Cancel,        // the prompt cancelled
  PromptEnds,    // the call of a prompt the controller closed returns
  HelperEnds,    // the helper ends cleanly by itself (or as told)
  HelperFails,   // the helper is killed
  SleepRefused,  // the helper ends, told to, without the sleep it was to order
  TimerRunsOut,  // a timer of 5 minutes armed, then the clock moved on by 5 minutes
  BatteryFalls,  // on battery, the charge falls to 9 %, below the floor of 10 %
};

// What the machine does wrong during one step.
enum class Fault { None, HoldsFail, HelperWontStart, EnableSleepFails, FlagUnwritable };

const char* name(Event e) {
  switch (e) {
    case Event::TurnOnOpen: return "turnOn \"open\"";
    case Event::TurnOnClosed: return "turnOn \"closed\"";
    case Event::TurnOff: return "turnOff";
    case Event::ToOpen: return "to \"open\"";
    case Event::ToClosed: return "to \"closed\"";
    case Event::Give: return "password given";
    case Event::Cancel: return "prompt cancelled";
    case Event::PromptEnds: return "closed prompt ends";
    case Event::HelperEnds: return "helper ends";
    case Event::HelperFails: return "helper killed";
    case Event::SleepRefused: return "helper ends, sleep refused";
    case Event::TimerRunsOut: return "timer runs out";
    case Event::BatteryFalls: return "battery falls below the floor";
  }
  return "?";
}

const char* name(K k) {
  switch (k) {
    case K::Off: return "Off";
    case K::Open: return "Open";
    case K::Starting: return "Starting";
    case K::StartingFromOpen: return "StartingFromOpen";
    case K::Closed: return "Closed";
    case K::Stopping: return "Stopping";
    case K::HandingOver: return "HandingOver";
    case K::OffStartAbandoned: return "OffStartAbandoned";
    case K::OpenStartAbandoned: return "OpenStartAbandoned";
  }
  return "?";
}

// A state as it looks from outside: the status, the machine's holds, what the
// flag file tells the helper, whether a helper runs, whether the prompt waits.
struct Look {
  bool on = false;
  std::string mode;  // "" for any
  std::string phase;
  std::size_t holds = 0;
  Verdict flag = Verdict::Gone;
  bool helper = false;
  bool prompt = false;
  std::string problem;
};

bool matches(const Look& want, const Look& seen) {
  return want.on == seen.on && (want.mode.empty() || want.mode == seen.mode) && want.phase == seen.phase &&
         want.holds == seen.holds && want.flag == seen.flag && want.helper == seen.helper &&
         want.prompt == seen.prompt && want.problem == seen.problem;
}

const char* name(Verdict v) {
  switch (v) {
    case Verdict::Wanted: return "wanted";
    case Verdict::Gone: return "gone";
    case Verdict::HandOver: return "handover";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, const Look& l) {
  return os << fmt::format("on={} mode={} phase={} holds={} flag={} helper={} prompt={} problem={:?}", l.on,
                           l.mode.empty() ? "any" : l.mode, l.phase, l.holds, name(l.flag), l.helper, l.prompt,
                           l.problem);
}

// How each state looks with the lid open, reached the usual way. Off states
// keep whichever mode was chosen last.
Look lookOf(K k) {
  switch (k) {
    case K::Off: return {false, "", "off", 0, Verdict::Gone, false, false};
    case K::Open: return {true, "open", "awake", 1, Verdict::Gone, false, false};
    case K::Starting: return {true, "closed", "starting", 0, Verdict::Wanted, false, true};
    case K::StartingFromOpen: return {true, "closed", "starting", 1, Verdict::Wanted, false, true};
    // Sleep seen disabled: closed-lid mode is armed and the phase follows the lid.
    case K::Closed: return {true, "closed", "open", 1, Verdict::Wanted, true, false};
    // The hold stays until the helper's end is handled.
    case K::Stopping: return {false, "", "stopping", 1, Verdict::Gone, true, false};
    case K::HandingOver: return {true, "open", "awake", 1, Verdict::HandOver, true, false};
    // Its prompt was closed as the switch went off.
    case K::OffStartAbandoned: return {false, "", "off", 0, Verdict::Gone, false, false};
    case K::OpenStartAbandoned: return {true, "open", "awake", 1, Verdict::Gone, false, true};
  }
  return {};
}

// One step: an event (with the machine's fault during it) and the state it
// leads to. Where the way there makes the state look different, the step says so.
struct Step {
  Event event;
  K to;
  Fault fault = Fault::None;
  std::string reply = "";    // the request's failure, if it is refused
  std::string problem = "";  // the status's problem afterwards
  std::optional<std::size_t> holds = {};
  std::optional<Verdict> flag = {};
  std::optional<int> prompts = {};  // how many prompts were opened so far
  std::optional<bool> prompt = {};  // whether a prompt is open
};

struct Path {
  const char* name;
  std::vector<Step> steps;
};

const std::string kPasswordNotGiven(texts().passwordNotGiven);
const std::string kHoldFailure = "caffeinate: simulated failure";
const std::string kNotKeptAwake = fillIn(texts().couldNotKeepAwake, kHoldFailure);
const std::string kHelperNotStarted = fillIn(texts().helperNotStarted, "cannot start zuvo-worker: simulated failure");
const std::string kKilled = "It stopped: signal: killed.";
const std::string kSleepRefused = fillIn(texts().sleepNotOrdered, "pmset: the system refused to sleep (exit status 1).");
const std::string kStillTurningOff(texts().stillTurningOff);
const std::string kStillChangingOver(texts().stillChangingOver);
const std::string kAtFloor = fillIn(texts().offAtFloor, 9);

// The usual ways to each state, from the switch off.
const std::vector<Step> kOpen = {{Event::TurnOnOpen, K::Open}};
const std::vector<Step> kStarting = {{Event::TurnOnClosed, K::Starting}};
const std::vector<Step> kStartingFromOpen = {{Event::TurnOnOpen, K::Open}, {Event::ToClosed, K::StartingFromOpen}};
const std::vector<Step> kOffStartAbandoned = {{Event::TurnOnClosed, K::Starting},
                                              {Event::TurnOff, K::OffStartAbandoned}};
const std::vector<Step> kOpenStartAbandoned = {{Event::TurnOnClosed, K::Starting},
                                               {Event::ToOpen, K::OpenStartAbandoned}};
const std::vector<Step> kClosed = {{Event::TurnOnClosed, K::Starting}, {Event::Give, K::Closed}};
const std::vector<Step> kStopping = {{Event::TurnOnClosed, K::Starting}, {Event::Give, K::Closed},
                                     {Event::TurnOff, K::Stopping}};
const std::vector<Step> kHandingOver = {{Event::TurnOnClosed, K::Starting}, {Event::Give, K::Closed},
                                        {Event::ToOpen, K::HandingOver}};

Path from(const char* name, std::vector<Step> way, std::vector<Step> then) {
  way.insert(way.end(), then.begin(), then.end());
  return Path{name, std::move(way)};
}

// A controller on the in-memory machine, with its lid watch and its profile
// folder in memory, as fresh for each path as a new worker.
class FakeMachine {
 public:
  // The watch follows the machine before the test changes it.
  FakeMachine() {
    c_.startWatch();
    EXPECT_TRUE(halvo::testing::eventually([&] { return power_->watches() == 1; }, kSettle,
                                           std::chrono::milliseconds(1)));
  }

  // Takes the path's steps in turn, up to the first that does not reach its state.
  void walk(const Path& path) {
    for (std::size_t i = 0; i < path.steps.size(); i++) {
      const Step& s = path.steps[i];
      SCOPED_TRACE(fmt::format("step {}: {} → {}", i + 1, name(s.event), name(s.to)));
      fault(s.fault, true);
      EXPECT_EQ(apply(s.event), replyOf(s));
      Look want = lookOf(s.to);
      want.problem = s.problem;
      if (s.holds) want.holds = *s.holds;
      if (s.flag) want.flag = *s.flag;
      if (s.prompt) want.prompt = *s.prompt;
      bool reached = expectLook(want);
      if (s.prompts) {
        EXPECT_EQ(power_->prompts(), *s.prompts);
      }
      fault(s.fault, false);
      if (!reached) return;
    }
  }

  // Does what the step says; returns the request's failure, or "".
  std::string apply(Event e) {
    switch (e) {
      case Event::TurnOnOpen:
        c_.ok("setOptions", R"({"mode":"open"})");
        return failure(c_.call("turnOn"));
      case Event::TurnOnClosed:
        c_.ok("setOptions", R"({"mode":"closed"})");
        return failure(c_.call("turnOn"));
      case Event::TurnOff: return failure(c_.call("turnOff"));
      case Event::ToOpen: return failure(c_.call("setOptions", R"({"mode":"open"})"));
      case Event::ToClosed: return failure(c_.call("setOptions", R"({"mode":"closed"})"));
      case Event::Give:
        EXPECT_TRUE(power_->promptOpen());
        power_->answerPrompt(std::string("the password was given"));
        return "";
      case Event::Cancel:
        EXPECT_TRUE(power_->promptOpen());
        power_->answerPrompt(halvo::fail(halvo::Error(kPasswordNotGiven)));
        return "";
      case Event::PromptEnds:
        EXPECT_TRUE(power_->promptClosing());
        power_->endClosedPrompt();
        return "";
      case Event::SleepRefused:
        EXPECT_TRUE(power_->helperRuns());
        power_->endHelper({halvo::Error("exit status 1"), kSleepRefused, SleepAtEnd::Refused});
        return "";
      case Event::HelperEnds:
        EXPECT_TRUE(power_->helperRuns());
        power_->endHelper({std::nullopt, std::string(texts().helperStopped)});
        return "";
      case Event::HelperFails:
        EXPECT_TRUE(power_->helperRuns());
        power_->endHelper({halvo::Error("signal: killed"), kKilled});
        return "";
      case Event::TimerRunsOut: {
        std::string mode = c_.status().mode;
        c_.ok("setOptions", fmt::format(R"({{"mode":"{}","minutes":5}})", mode));
        c_.clock().advance(std::chrono::minutes(5));
        return "";
      }
      case Event::BatteryFalls:
        // Told at once, as UPower tells it.
        power_->setCharge({PowerSource::Battery, 9});
        return "";
    }
    return "unknown event";
  }

  void fault(Fault f, bool on) {
    switch (f) {
      case Fault::None: break;
      case Fault::HoldsFail:
        power_->failHolds(on ? std::optional(halvo::Error(kHoldFailure)) : std::nullopt);
        break;
      case Fault::HelperWontStart:
        power_->failHelperStart(on ? std::optional(halvo::Error("cannot start zuvo-worker: simulated failure"))
                                   : std::nullopt);
        break;
      case Fault::EnableSleepFails:
        power_->failEnableSleep(on ? std::optional(halvo::Error("sudo: simulated failure")) : std::nullopt);
        break;
      case Fault::FlagUnwritable:
        // A folder where the flag file goes.
        if (on) std::filesystem::create_directory(c_.flagFile());
        else std::filesystem::remove(c_.flagFile());
        break;
    }
  }

  static std::string failure(const halvo::Result<Status>& r) { return r ? "" : r.error().text(); }

  Look look() {
    Status st = c_.status();
    return Look{st.on,
                st.mode,
                st.phase,
                power_->holds(),
                HelperFlag(c_.flagFile()).verdict(),
                power_->helperRuns(),
                power_->promptOpen(),
                st.problem};
  }

  // Every task of the controller has ended or waits for the test (the watch
  // waits for the machine's next change).
  bool settled() { return c_.tasksRunning() == static_cast<int>(power_->waiting()) + 1; }

  // Waits until the controller has settled and looks as `want`.
  bool expectLook(const Look& want) {
    Look seen;
    bool ok = halvo::testing::eventually(
        [&] {
          seen = look();
          return settled() && matches(want, seen);
        },
        kSettle, std::chrono::milliseconds(1));
    EXPECT_TRUE(ok) << "seen:   " << seen << "\nwanted: " << want << "\nsettled: " << settled();
    return ok;
  }

  std::shared_ptr<FakePower> power_ = std::make_shared<FakePower>();
  TempDir dir_{TempDir::Where::Memory};
  LocalController c_{dir_.path(), power_};

 private:
  // The request's failure a step expects; "{flag}" stands for the refusal of
  // a flag file that cannot be written.
  std::string replyOf(const Step& s) {
    if (s.reply != "{flag}") return s.reply;
    return fillIn(texts().flagFileNotMade, "open " + c_.flagFile() + ": is a directory");
  }
};

// Every row of the table, each path on a machine of its own. One test case:
// each path takes moments, and a process apiece would cost more than all of
// them together.
const std::vector<Path> kPaths = {
        // Off
        from("OffTurnOnOpen", {}, kOpen),
        from("OffTurnOnOpenHoldFails", {}, {{Event::TurnOnOpen, K::Off, Fault::HoldsFail, kNotKeptAwake}}),
        from("OffTurnOnClosed", {}, kStarting),
        from("OffTurnOnClosedFlagUnwritable", {},
             {{Event::TurnOnClosed, K::Off, Fault::FlagUnwritable, "{flag}"}}),
        from("OffTimer", {}, {{Event::TimerRunsOut, K::Off}}),
        // Open
        from("OpenTurnOff", kOpen, {{Event::TurnOff, K::Off}}),
        from("OpenToClosed", kOpen, {{Event::ToClosed, K::StartingFromOpen}}),
        from("OpenToClosedFlagUnwritable", kOpen, {{Event::ToClosed, K::Open, Fault::FlagUnwritable, "{flag}"}}),
        from("OpenTimer", kOpen, {{Event::TimerRunsOut, K::Off}}),
        from("OpenBatteryFalls", kOpen, {{Event::BatteryFalls, K::Off, Fault::None, "", kAtFloor}}),
        // Starting
        from("StartingGive", kStarting, {{Event::Give, K::Closed}}),
        from("StartingGiveHoldFails", kStarting, {{Event::Give, K::Closed, Fault::HoldsFail, "", "", 0}}),
        from("StartingCancel", kStarting, {{Event::Cancel, K::Off, Fault::None, "", kPasswordNotGiven}}),
        from("StartingGiveHelperWontStart", kStarting,
             {{Event::Give, K::Off, Fault::HelperWontStart, "", kHelperNotStarted}}),
        // The turn-off closes the prompt; its call's return ends the task.
        from("StartingTurnOff", kStarting, {{Event::TurnOff, K::OffStartAbandoned}, {Event::PromptEnds, K::Off}}),
        from("StartingToOpen", kStarting, {{Event::ToOpen, K::OpenStartAbandoned}}),
        from("StartingToOpenHoldFails", kStarting,
             {{Event::ToOpen, K::OpenStartAbandoned, Fault::HoldsFail, kNotKeptAwake, "", 0}}),
        from("StartingTimer", kStarting, {{Event::TimerRunsOut, K::OffStartAbandoned}, {Event::PromptEnds, K::Off}}),
        from("StartingBatteryFalls", kStarting,
             {{Event::BatteryFalls, K::OffStartAbandoned, Fault::None, "", kAtFloor},
              {Event::PromptEnds, K::Off, Fault::None, "", kAtFloor}}),
        // StartingFromOpen
        from("StartingFromOpenGive", kStartingFromOpen, {{Event::Give, K::Closed}}),
        from("StartingFromOpenCancel", kStartingFromOpen,
             {{Event::Cancel, K::Open, Fault::None, "", kPasswordNotGiven}}),
        from("StartingFromOpenGiveHelperWontStart", kStartingFromOpen,
             {{Event::Give, K::Open, Fault::HelperWontStart, "", kHelperNotStarted}}),
        from("StartingFromOpenTurnOff", kStartingFromOpen,
             {{Event::TurnOff, K::OffStartAbandoned}, {Event::PromptEnds, K::Off}}),
        from("StartingFromOpenToOpen", kStartingFromOpen, {{Event::ToOpen, K::OpenStartAbandoned}}),
        from("StartingFromOpenTimer", kStartingFromOpen,
             {{Event::TimerRunsOut, K::OffStartAbandoned}, {Event::PromptEnds, K::Off}}),
        from("StartingFromOpenBatteryFalls", kStartingFromOpen,
             {{Event::BatteryFalls, K::OffStartAbandoned, Fault::None, "", kAtFloor},
              {Event::PromptEnds, K::Off, Fault::None, "", kAtFloor}}),
        // OffStartAbandoned: the turn-off during the prompt, which closed it
        // (the closed prompt's end, with or without a helper to start)
        from("OffStartAbandonedPromptEnds", kOffStartAbandoned, {{.event = Event::PromptEnds, .to = K::Off, .prompts = 1}}),
        from("OffStartAbandonedPromptEndsHelperWontStart", kOffStartAbandoned,
             {{Event::PromptEnds, K::Off, Fault::HelperWontStart}}),
        // The running task goes on for the new start, and asks again once its
        // closed prompt has ended.
        from("OffStartAbandonedTurnOnClosed", kOffStartAbandoned,
             {{.event = Event::TurnOnClosed, .to = K::Starting, .prompts = 1, .prompt = false},
              {.event = Event::PromptEnds, .to = K::Starting, .prompts = 2},
              {Event::Give, K::Closed}}),
        from("OffStartAbandonedTurnOnClosedCancel", kOffStartAbandoned,
             {{.event = Event::TurnOnClosed, .to = K::Starting, .prompts = 1, .prompt = false},
              {.event = Event::PromptEnds, .to = K::Starting, .prompts = 2},
              {Event::Cancel, K::Off, Fault::None, "", kPasswordNotGiven}}),
        from("OffStartAbandonedTurnOnOpen", kOffStartAbandoned,
             {{.event = Event::TurnOnOpen, .to = K::OpenStartAbandoned, .prompt = false},
              {Event::PromptEnds, K::Open}}),
        from("OffStartAbandonedTimer", kOffStartAbandoned, {{Event::TimerRunsOut, K::OffStartAbandoned}}),
        // OpenStartAbandoned: the change to "open" during the prompt
        from("OpenStartAbandonedGive", kOpenStartAbandoned, {{Event::Give, K::Open}}),
        from("OpenStartAbandonedCancel", kOpenStartAbandoned, {{Event::Cancel, K::Open}}),
        from("OpenStartAbandonedTurnOff", kOpenStartAbandoned,
             {{Event::TurnOff, K::OffStartAbandoned}, {Event::PromptEnds, K::Off}}),
        from("OpenStartAbandonedToClosed", kOpenStartAbandoned,
             {{.event = Event::ToClosed, .to = K::StartingFromOpen, .prompts = 1}, {Event::Give, K::Closed}}),
        from("OpenStartAbandonedToClosedCancel", kOpenStartAbandoned,
             {{.event = Event::ToClosed, .to = K::StartingFromOpen, .prompts = 1},
              {Event::Cancel, K::Open, Fault::None, "", kPasswordNotGiven}}),
        from("OpenStartAbandonedTimer", kOpenStartAbandoned, {{Event::TimerRunsOut, K::OffStartAbandoned}}),
        from("OpenStartAbandonedBatteryFalls", kOpenStartAbandoned,
             {{Event::BatteryFalls, K::OffStartAbandoned, Fault::None, "", kAtFloor}}),
        // Turned off and on again during the prompt after a change from
        // "open": the start that then fails turns the switch off, as a start
        // from off does, instead of falling back to a mode "open" that nothing holds.
        from("StartingFromOpenTurnOffTurnOnCancel", kStartingFromOpen,
             {{Event::TurnOff, K::OffStartAbandoned},
              {.event = Event::TurnOnClosed, .to = K::Starting, .prompts = 1, .prompt = false},
              {.event = Event::PromptEnds, .to = K::Starting, .prompts = 2},
              {Event::Cancel, K::Off, Fault::None, "", kPasswordNotGiven}}),
        // Closed
        from("ClosedHelperEnds", kClosed,
             {{Event::HelperEnds, K::Off, Fault::None, "", std::string(texts().helperStopped)}}),
        from("ClosedHelperFails", kClosed, {{Event::HelperFails, K::Off, Fault::None, "", kKilled}}),
        from("ClosedHelperFailsSleepStaysDisabled", kClosed,
             {{Event::HelperFails, K::Off, Fault::EnableSleepFails, "",
               kKilled + " " + fillIn(texts().sleepNotEnabledAgain, "sudo: simulated failure.")}}),
        from("ClosedTurnOff", kClosed, {{Event::TurnOff, K::Stopping}}),
        from("ClosedToOpen", kClosed, {{Event::ToOpen, K::HandingOver}}),
        from("ClosedToOpenHoldFails", kClosed, {{Event::ToOpen, K::HandingOver, Fault::HoldsFail, kNotKeptAwake}}),
        from("ClosedTimer", kClosed, {{Event::TimerRunsOut, K::Stopping}}),
        // The turn-off's sentence stays through the helper's end.
        from("ClosedBatteryFalls", kClosed,
             {{Event::BatteryFalls, K::Stopping, Fault::None, "", kAtFloor},
              {Event::HelperEnds, K::Off, Fault::None, "", kAtFloor}}),
        // Stopping
        from("StoppingHelperEnds", kStopping, {{Event::HelperEnds, K::Off}}),
        from("StoppingHelperFails", kStopping, {{Event::HelperFails, K::Off}}),
        // The panel promised sleep at the turn-off: its refusal is the problem.
        from("StoppingSleepRefused", kStopping, {{Event::SleepRefused, K::Off, Fault::None, "", kSleepRefused}}),
        from("StoppingTurnOnClosed", kStopping, {{Event::TurnOnClosed, K::Stopping, Fault::None, kStillTurningOff}}),
        from("StoppingTurnOnOpen", kStopping,
             {{Event::TurnOnOpen, K::HandingOver, Fault::None, "", "", 1, Verdict::Gone},
              {Event::HelperEnds, K::Open}}),
        from("StoppingTurnOnOpenHoldFails", kStopping,
             {{Event::TurnOnOpen, K::Stopping, Fault::HoldsFail, kNotKeptAwake}}),
        from("StoppingTimer", kStopping, {{Event::TimerRunsOut, K::Stopping}}),
        // HandingOver: the helper's end during the hand-over keeps the hold
        from("HandingOverHelperEnds", kHandingOver, {{Event::HelperEnds, K::Open}}),
        from("HandingOverHelperFails", kHandingOver, {{Event::HelperFails, K::Open}}),
        from("HandingOverTurnOff", kHandingOver,
             {{Event::TurnOff, K::Stopping, Fault::None, "", "", 0, Verdict::HandOver}, {Event::HelperEnds, K::Off}}),
        from("HandingOverToClosed", kHandingOver,
             {{Event::ToClosed, K::HandingOver, Fault::None, kStillChangingOver}}),
        from("HandingOverTimer", kHandingOver,
             {{Event::TimerRunsOut, K::Stopping, Fault::None, "", "", 0, Verdict::HandOver}}),
        from("HandingOverBatteryFalls", kHandingOver,
             {{Event::BatteryFalls, K::Stopping, Fault::None, "", kAtFloor, 0, Verdict::HandOver}}),
};

TEST(KeepAwakeTest, EveryPathReachesItsStates) {
  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.name);
    FakeMachine m;
    m.walk(path);
  }
}

// The lid closed before the watch first saw sleep disabled: the helper has
// given the setting back already, so sleep is never seen disabled; the helper
// holds the machine all the same, so closed-lid mode is armed and the phase
// is "closed" at once; from then on it follows the lid.
TEST(KeepAwakeTest, LidClosedBeforeTheFirstLook) {
  FakeMachine m;
  FakePower& power = *m.power_;
  LocalController& c = m.c_;
  power.setLidAccess({LidAccess::Granted, {}});
  power.setLid({true, true});
  ASSERT_TRUE(halvo::testing::eventually([&] { return c.status().lidClosed; }, kSettle,
                                         std::chrono::milliseconds(1)));
  c.ok("setOptions", R"({"mode":"closed"})");
  EXPECT_EQ(c.ok("turnOn").phase, "starting");
  ASSERT_TRUE(m.expectLook({true, "closed", "closed", 1, Verdict::Wanted, true, false}));
  Status st = c.status();
  EXPECT_TRUE(st.lidClosed);
  EXPECT_FALSE(st.sleepDisabled);

  power.setLid({true, false});
  ASSERT_TRUE(m.expectLook({true, "closed", "open", 1, Verdict::Wanted, true, false}));
  EXPECT_TRUE(c.status().sleepDisabled);
  power.setLid({true, true});
  ASSERT_TRUE(m.expectLook({true, "closed", "closed", 1, Verdict::Wanted, true, false}));
  EXPECT_FALSE(c.status().sleepDisabled);

  EXPECT_EQ(c.ok("turnOff").phase, "stopping");
  power.endHelper({std::nullopt, std::string(texts().helperStopped)});
  EXPECT_TRUE(m.expectLook({false, "closed", "off", 0, Verdict::Gone, false, false}));
}

}  // namespace
}  // namespace zuvo
