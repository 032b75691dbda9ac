// The panel's behaviour, read through the presenter over a worker that holds
// the statuses a test gives it and keeps the requests the panel sends.

#include "zuvo/app/panel_presenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "halvo/client/json_value.hpp"
#include "zuvo/app/panel_platform.hpp"
#include "zuvo/app/testing/held_panel_worker.hpp"

namespace zuvo::app {
namespace {

using Pending = PanelPresenter::PendingAction;
using Mode = Status::Mode;
using Phase = Status::Phase;
using testing::HeldPanelWorker;

// A request as the worker sees it: its name and its payload.
std::string sentLine(const PanelRequest& request) {
  // Every alternative of the request variant has to offer name and toJson(), since the generic
  // lambda is compiled for each of them. A request without fields still prints its empty object,
  // so switching on reads "turnOn {}" and not just "turnOn".
  return std::visit([](const auto& r) { return std::string(r.name) + " " + compactJson(r.toJson()).toStdString(); },
                    request);
}

// The lines keep the order in which the worker recorded the requests. Comparing the whole vector
// therefore also fails on a request that is sent twice or that nobody expected.
std::vector<std::string> sentLines(const HeldPanelWorker& worker) {
  std::vector<std::string> lines;
  for (const PanelRequest& r : worker.sent()) lines.push_back(sentLine(r));
  return lines;
}

// The shared statuses are const, and a test that needs a variant copies one and changes the copy.
// Designated initializers have to follow the order in which Status declares its fields, and a
// field left out keeps its default.
const Status kOffOpen{.phase = Phase::Off, .mode = Mode::Open, .hasLid = true};
// lidAccess is left at its default here, and the tests below rely on that default making the
// presenter ask for the password explanation when this status is switched on.
const Status kOffClosed{.phase = Phase::Off, .mode = Mode::Closed, .hasLid = true};
// The times agree with the timer: 15:30 plus 120 minutes is 17:30. No charge is given, so to the
// presenter this is a machine without a battery.
const Status kAwakeOpen{.on = true, .phase = Phase::Awake, .mode = Mode::Open, .display = true, .minutes = 120,
                        .until = "17:30", .hasLid = true, .since = "15:30"};
// The same on a laptop drawing from its battery.
const Status kAwakeOnBattery{.on = true, .phase = Phase::Awake, .mode = Mode::Open, .display = true, .minutes = 120,
                             .until = "17:30", .hasLid = true, .since = "15:30", .batteryFloor = 10, .battery = 42,
                             .onBattery = true};

// Gathering the five answers in one value lets a table row state them as a single braced list and
// one EXPECT_EQ compare them. The rows fill it by position, so reordering these fields changes
// what each row means without any compile error.
struct Enabled {
  bool switchOn, mode, display, timer, remember;
  bool operator==(const Enabled&) const = default;
};

// The getters are listed in the order of Enabled's fields. All five are bool, so a swapped pair
// would compile and test the wrong control.
Enabled enabledOf(const PanelPresenter& p) {
  return {p.switchEnabled(), p.modeEnabled(), p.displayEnabled(), p.timerEnabled(), p.rememberEnabled()};
}

// Each hold is one line under the description, in the worker's order; the
// lines change, and say so, only when the holds do.
TEST(PanelPresenterTest, ListsTheHoldsOneLineEach) {
  HeldPanelWorker worker;
  PanelPresenter presenter(worker);
  // The counter is connected before the first status arrives, so the step from no holds to two is
  // counted as well. It runs 1 for the two holds, 2 when one of them ends and 3 when the status
  // goes away.
  int changes = 0;
  QObject::connect(&presenter, &PanelPresenter::holdsChanged, [&] { ++changes; });
  EXPECT_EQ(presenter.holds(), QStringList{});

  Status held{.phase = Phase::Awake, .mode = Mode::Open, .hasLid = true, .since = "14:05"};
  // The two kinds are worded differently: a command's text is set in backticks, while the text of
  // a process hold goes into the sentence as it is. The start times differ too, but they do not
  // show up in the lines.
  held.holds = {{"h1", Hold::kCommand, "make -j8", false, "14:05"},
                {"h2", Hold::kProcess, "processes 1234, 5678", true, "14:06"}};
  worker.hold(held);
  EXPECT_EQ(presenter.holds(),
            (QStringList{"Kept awake while `make -j8` runs.", "Kept awake while processes 1234, 5678 runs."}));
  EXPECT_EQ(changes, 1);
  // This makes a status that differs from the last one but has equal holds. It shows that the
  // presenter compares the holds themselves and does not announce them on each new status.
  held.minutes = 60;
  worker.hold(held);
  EXPECT_EQ(changes, 1) << "the same holds";

  // Taking away the first hold, not the last, also checks that the remaining line still belongs to
  // h2 and that the list is not merely cut short.
  held.holds.removeFirst();
  worker.hold(held);
  EXPECT_EQ(presenter.holds(), QStringList{"Kept awake while processes 1234, 5678 runs."});
  worker.hold(std::nullopt);
  EXPECT_EQ(presenter.holds(), QStringList{}) << "no status, no holds";
  EXPECT_EQ(changes, 3);
}

TEST(PanelPresenterTest, ControlsAreEnabledByTheStatusAndThePendingAction) {
  // The flags in want stand in the order switch, mode, display, timer, remember. The action in
  // then runs once the presenter exists, and nullptr means that the status alone decides.
  struct Row {
    const char* name;
    std::optional<Status> status;
    std::function<void(PanelPresenter&)> then;
    Enabled want;
  };
  // Stopping locks just the switch: the other four controls stay usable while the worker is
  // turning off.
  Status stopping = kAwakeOpen;
  stopping.phase = Phase::Stopping;
  // Starting is the reverse case: the switch stays enabled, so the user can still turn it off
  // while the password is awaited, but the mode is locked.
  Status starting = kAwakeOpen;
  starting.phase = Phase::Starting;
  starting.mode = Mode::Closed;
  // Without a lid there is no choice between open and closed, so the mode is disabled both when
  // awake and when off. The two variants show that hasLid decides this and not one particular
  // phase.
  Status noLid = kAwakeOpen;
  noLid.hasLid = false;
  Status noLidOff = kOffOpen;
  noLidOff.phase = Phase::NoLid;
  noLidOff.hasLid = false;
  const Row rows[] = {
      {"no status", std::nullopt, nullptr, {false, false, false, false, false}},
      {"off", kOffOpen, nullptr, {true, true, true, true, true}},
      {"awake", kAwakeOpen, nullptr, {true, true, true, true, true}},
      {"stopping", stopping, nullptr, {false, true, true, true, true}},
      {"starting", starting, nullptr, {true, false, true, true, true}},
      {"no lid, awake", noLid, nullptr, {true, false, true, true, true}},
      {"no lid, off", noLidOff, nullptr, {true, false, true, true, true}},
      {"pending turnOn", kOffClosed, [](PanelPresenter& p) { p.setSwitch(true); }, {false, false, true, true, true}},
      {"pending switchToClosed", kAwakeOpen, [](PanelPresenter& p) { p.chooseMode(Mode::Closed); },
       {false, false, true, true, true}},
      {"pending answered", kOffClosed,
       [](PanelPresenter& p) {
         // In mode closed this leaves TurnOn pending, which disables the switch and the mode.
         // Cancelling has to give both back, or the panel would stay locked after the user said
         // no.
         p.setSwitch(true);
         p.cancelPending();
       },
       {true, true, true, true, true}},
  };
  // Each row gets its own worker and presenter, so a pending action cannot leak into the next row.
  // The worker is declared first because the presenter refers to it, and locals are destroyed in
  // reverse order.
  for (const Row& row : rows) {
    HeldPanelWorker worker;
    worker.hold(row.status);
    PanelPresenter presenter(worker);
    // The check is needed because calling an empty std::function throws std::bad_function_call.
    if (row.then) row.then(presenter);
    EXPECT_EQ(enabledOf(presenter), row.want) << row.name;
  }
}

TEST(PanelPresenterTest, DescribesWhatTheMachineIsDoing) {
  // The rows have no name, so a failure is identified by the status itself, printed as JSON.
  struct Row {
    Status status;
    const char* want;
  };
  constexpr Status::Machine kLinux = Status::Machine::Linux;
  // The sentences keep a fixed order: state, display, time, battery floor, heat warning. When both
  // times are set, the end wins over the start, as in the row with 17:30 and 09:05 that reads "On
  // until 17:30". The floor is mentioned when the machine is kept awake, runs on battery and has a
  // floor above 0. A row that sets no floor reads 10 %, the default, and one that sets no machine
  // reads as a Mac.
  const Row rows[] = {
      {{.phase = Phase::NoLid}, "This Mac has no lid. Turn the switch on to keep it awake."},
      {{.phase = Phase::Awake, .hasLid = true, .since = "09:05"},
       "The Mac stays awake while the lid is open, and sleeps as usual when it is closed. The display turns off as "
       "usual. On since 09:05."},
      {{.phase = Phase::Awake, .display = true, .until = "12:00", .since = "09:05"},
       "The Mac stays awake. The display stays on. On until 12:00."},
      {{.phase = Phase::Starting},
       "Waiting for an administrator's password. It is asked for once, the first time the Mac is kept awake with its "
       "lid closed."},
      {{.phase = Phase::Open, .until = "17:30", .since = "09:05"},
       "Sleep is off until the lid closes, and the Mac stays awake once it is closed. On until 17:30. A MacBook that "
       "is awake in a bag can get hot."},
      {{.phase = Phase::Closed, .since = "09:05"},
       "The lid is closed and the Mac is awake. Turning this off puts the Mac to sleep. On since 09:05."},
      {{.phase = Phase::Stopping}, "Turning off."},
      {{}, "Starting the worker."},
      // A phase this app does not know yet, as it reads.
      {decodeJson<Status>(QByteArray(R"({"phase":"later"})")).value(), "Starting the worker."},
      {{.phase = Phase::Off, .mode = Mode::Closed},
       "The Mac sleeps as usual. Turned on, it stays awake even after the lid is closed."},
      {{.phase = Phase::Off, .mode = Mode::Open},
       "The Mac sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is closed."},
      {{.phase = Phase::Off},
       "The Mac sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is closed."},
      {{.phase = Phase::NoLid, .machine = kLinux}, "This computer has no lid. Turn the switch on to keep it awake."},
      {{.phase = Phase::Awake, .hasLid = true, .since = "09:05", .machine = kLinux},
       "The computer stays awake while the lid is open, and sleeps as usual when it is closed. The display turns off "
       "as usual. On since 09:05."},
      {{.phase = Phase::Awake, .display = true, .until = "12:00", .since = "09:05", .machine = kLinux},
       "The computer stays awake. The display stays on. On until 12:00."},
      {{.phase = Phase::Starting, .machine = kLinux},
       "Waiting for the system to allow keeping the computer awake with its lid closed."},
      {{.phase = Phase::Open, .until = "17:30", .since = "09:05", .machine = kLinux},
       "Sleep is off until the lid closes, and the computer stays awake once it is closed. On until 17:30. A laptop "
       "that is awake in a bag can get hot."},
      {{.phase = Phase::Closed, .since = "09:05", .machine = kLinux},
       "The lid is closed and the computer is awake. Turning this off puts the computer to sleep. On since 09:05."},
      {{.phase = Phase::Stopping, .machine = kLinux}, "Turning off."},
      {{.machine = kLinux}, "Starting the worker."},
      {{.phase = Phase::Off, .mode = Mode::Closed, .machine = kLinux},
       "The computer sleeps as usual. Turned on, it stays awake even after the lid is closed."},
      {{.phase = Phase::Off, .mode = Mode::Open, .machine = kLinux},
       "The computer sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is "
       "closed."},
      // On battery, while kept awake, the floor that ends it.
      {{.phase = Phase::Awake, .display = true, .until = "12:00", .since = "09:05", .battery = 42, .onBattery = true},
       "The Mac stays awake. The display stays on. On until 12:00. Turns off below 10 %."},
      {{.phase = Phase::Open, .until = "17:30", .since = "09:05", .batteryFloor = 50, .battery = 80,
        .onBattery = true},
       "Sleep is off until the lid closes, and the Mac stays awake once it is closed. On until 17:30. Turns off "
       "below 50 %. A MacBook that is awake in a bag can get hot."},
      {{.phase = Phase::Closed, .since = "09:05", .machine = kLinux, .batteryFloor = 5, .battery = 30,
        .onBattery = true},
       "The lid is closed and the computer is awake. Turning this off puts the computer to sleep. On since 09:05. "
       "Turns off below 5 %."},
      {{.phase = Phase::Awake, .display = true, .until = "12:00", .since = "09:05", .batteryFloor = 0, .battery = 42,
        .onBattery = true},
       "The Mac stays awake. The display stays on. On until 12:00."},
      {{.phase = Phase::Awake, .display = true, .until = "12:00", .since = "09:05", .battery = 42},
       "The Mac stays awake. The display stays on. On until 12:00."},
      {{.phase = Phase::Off, .mode = Mode::Open, .battery = 42, .onBattery = true},
       "The Mac sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is closed."},
  };
  for (const Row& row : rows) {
    HeldPanelWorker worker;
    // The status is held before the presenter is built, so the presenter has to read what the
    // worker already has and cannot rely on a change signal.
    worker.hold(row.status);
    PanelPresenter presenter(worker);
    EXPECT_EQ(presenter.description().toStdString(), row.want) << compactJson(row.status.toJson()).toStdString();
  }
  HeldPanelWorker none;
  EXPECT_EQ(PanelPresenter(none).description(), "Starting the worker.") << "no status yet";
}

TEST(PanelPresenterTest, SendsEachChangeWithItsPayload) {
  // want lists all requests sent by the action, and pending is what still waits for an answer
  // afterwards. A row with an empty want and Pending::None is one where the presenter ignored or
  // dropped the action.
  struct Row {
    const char* name;
    Status status;
    std::function<void(PanelPresenter&)> act;
    std::vector<std::string> want;
    Pending pending;
  };
  // Access is set to Granted together with the installed rule. It is the access that lets the
  // request go out at once, as the test of the password explanation shows by varying the two.
  Status closedWithRule = kOffClosed;
  closedWithRule.ruleInstalled = true;
  closedWithRule.lidAccess = Status::LidAccess::Granted;
  Status awakeWithRule = kAwakeOpen;
  awakeWithRule.ruleInstalled = true;
  awakeWithRule.lidAccess = Status::LidAccess::Granted;
  // 90 minutes matches none of the offered durations. Picking one from there must still work,
  // although nothing is selected beforehand.
  Status oddMinutes = kAwakeOpen;
  oddMinutes.minutes = 90;
  // A setOptions request carries display, minutes and mode together, so the presenter fills in the
  // two that did not change from the status. Choosing duration 4 on the awake status sends 480
  // minutes, which is 8 hours, with the display and mode as they were. batteryFloor is added just
  // when the floor itself is chosen. The expected text has its keys in alphabetical order.
  const Row rows[] = {
      {"switch on, mode open", kOffOpen, [](PanelPresenter& p) { p.setSwitch(true); }, {"turnOn {}"}, Pending::None},
      {"switch on, mode closed, no rule", kOffClosed, [](PanelPresenter& p) { p.setSwitch(true); }, {},
       Pending::TurnOn},
      {"switch on, mode closed, no rule, Continue", kOffClosed,
       [](PanelPresenter& p) {
         // The first call sends nothing and leaves TurnOn pending, and the second sends the
         // request that was held back. The single "turnOn {}" proves that the two steps do not
         // both send.
         p.setSwitch(true);
         p.continuePending();
       },
       {"turnOn {}"}, Pending::None},
      {"switch on, mode closed, no rule, Cancel", kOffClosed,
       [](PanelPresenter& p) {
         // Cancel drops the waiting action without telling the worker, since the worker never
         // heard of it.
         p.setSwitch(true);
         p.cancelPending();
       },
       {}, Pending::None},
      {"switch on, mode closed, rule", closedWithRule, [](PanelPresenter& p) { p.setSwitch(true); }, {"turnOn {}"},
       Pending::None},
      {"switch off", kAwakeOpen, [](PanelPresenter& p) { p.setSwitch(false); }, {"turnOff {}"}, Pending::None},
      {"closed while on, no rule", kAwakeOpen, [](PanelPresenter& p) { p.chooseMode(Mode::Closed); }, {},
       Pending::SwitchToClosed},
      {"closed while on, no rule, Continue", kAwakeOpen,
       [](PanelPresenter& p) {
         // The status still says open when Continue is pressed, so the closed mode in the request
         // has to come from the pending action and not from the status.
         p.chooseMode(Mode::Closed);
         p.continuePending();
       },
       {R"(setOptions {"display":true,"minutes":120,"mode":"closed"})"}, Pending::None},
      {"closed while on, rule", awakeWithRule, [](PanelPresenter& p) { p.chooseMode(Mode::Closed); },
       {R"(setOptions {"display":true,"minutes":120,"mode":"closed"})"}, Pending::None},
      {"closed while off, no rule", kOffOpen, [](PanelPresenter& p) { p.chooseMode(Mode::Closed); },
       {R"(setOptions {"display":false,"minutes":0,"mode":"closed"})"}, Pending::None},
      {"open while on", kAwakeOpen, [](PanelPresenter& p) { p.chooseMode(Mode::Open); },
       {R"(setOptions {"display":true,"minutes":120,"mode":"open"})"}, Pending::None},
      {"display only", kAwakeOpen, [](PanelPresenter& p) { p.setDisplay(false); },
       {R"(setOptions {"display":false,"minutes":120,"mode":"open"})"}, Pending::None},
      {"timer only", kAwakeOpen, [](PanelPresenter& p) { p.chooseDuration(4); },
       {R"(setOptions {"display":true,"minutes":480,"mode":"open"})"}, Pending::None},
      {"timer from an unknown value", oddMinutes, [](PanelPresenter& p) { p.chooseDuration(0); },
       {R"(setOptions {"display":true,"minutes":0,"mode":"open"})"}, Pending::None},
      {"timer out of range", kAwakeOpen, [](PanelPresenter& p) { p.chooseDuration(5); }, {}, Pending::None},
      {"remember", kAwakeOpen, [](PanelPresenter& p) { p.setRemember(true); }, {R"(remember {"on":true})"},
       Pending::None},
      {"battery floor", kAwakeOnBattery, [](PanelPresenter& p) { p.chooseBatteryFloor(3); },
       {R"(setOptions {"batteryFloor":20,"display":true,"minutes":120,"mode":"open"})"}, Pending::None},
      {"battery floor never", kAwakeOnBattery, [](PanelPresenter& p) { p.chooseBatteryFloor(0); },
       {R"(setOptions {"batteryFloor":0,"display":true,"minutes":120,"mode":"open"})"}, Pending::None},
      {"battery floor out of range", kAwakeOnBattery, [](PanelPresenter& p) { p.chooseBatteryFloor(5); }, {},
       Pending::None},
      {"battery floor without a battery", kAwakeOpen, [](PanelPresenter& p) { p.chooseBatteryFloor(1); }, {},
       Pending::None},
      // The other options leave the floor to the worker.
      {"timer on battery", kAwakeOnBattery, [](PanelPresenter& p) { p.chooseDuration(1); },
       {R"(setOptions {"display":true,"minutes":60,"mode":"open"})"}, Pending::None},
  };
  for (const Row& row : rows) {
    HeldPanelWorker worker;
    worker.hold(row.status);
    PanelPresenter presenter(worker);
    row.act(presenter);
    EXPECT_EQ(sentLines(worker), row.want) << row.name;
    EXPECT_EQ(presenter.pendingAction(), row.pending) << row.name;
    // The explanation is visible exactly while an action is pending, so both sides are compared
    // for each row and not just for those that wait.
    EXPECT_EQ(presenter.showsPasswordExplanation(), row.pending != Pending::None) << row.name;
  }
}

// Whether closed-lid mode waits for the password explanation is the
// machine's answer (lidAccess), not whether a rule is installed: a Linux
// machine that polkit lets go without a password, or that refuses, installs
// none.
TEST(PanelPresenterTest, ThePasswordExplanationIsShownOnlyWhereTheMachineAsks) {
  using Access = Status::LidAccess;
  // Across the rows explains is true exactly where lidAccess is Asks. Refused counts as no
  // question, so the request goes out at once and the answer is left to the worker.
  struct Row {
    Status::Machine machine;
    Access lidAccess;
    bool ruleInstalled;
    bool explains;
  };
  const Row rows[] = {
      {Status::Machine::Mac, Access::Granted, true, false},
      {Status::Machine::Mac, Access::Asks, false, true},
      {Status::Machine::Linux, Access::Granted, true, false},
      {Status::Machine::Linux, Access::Asks, false, true},
      {Status::Machine::Linux, Access::Refused, false, false},
  };
  const std::string turnOn = "turnOn {}";
  const std::string toClosed = R"(setOptions {"display":true,"minutes":120,"mode":"closed"})";
  for (const Row& row : rows) {
    SCOPED_TRACE(compactJson(Status{.machine = row.machine, .lidAccess = row.lidAccess}.toJson()).toStdString());
    Status off = kOffClosed;
    Status on = kAwakeOpen;
    // The same three values go into both statuses, so that turning on in mode closed and switching
    // to closed while on are tested against an identical machine.
    for (Status* s : {&off, &on}) {
      s->machine = row.machine;
      s->lidAccess = row.lidAccess;
      s->ruleInstalled = row.ruleInstalled;
    }
    // The two ways into closed-lid mode use separate workers, so each list of sent requests starts
    // empty and holds the requests of one path.
    HeldPanelWorker offWorker;
    offWorker.hold(off);
    PanelPresenter turningOn(offWorker);
    turningOn.setSwitch(true);
    EXPECT_EQ(turningOn.showsPasswordExplanation(), row.explains) << "switch on in mode closed";
    EXPECT_EQ(sentLines(offWorker), row.explains ? std::vector<std::string>{} : std::vector{turnOn});
    // Where nothing was asked, the request is already out and this call must do nothing. A
    // presenter that sent again would leave two "turnOn {}" lines and fail the next check.
    turningOn.continuePending();
    EXPECT_EQ(sentLines(offWorker), std::vector{turnOn}) << "after Continue, if it was asked";

    HeldPanelWorker onWorker;
    onWorker.hold(on);
    PanelPresenter switching(onWorker);
    // The second path is the same question for a machine that is already on: with Asks the options
    // wait, otherwise they are sent immediately, and Continue may not repeat them.
    switching.chooseMode(Mode::Closed);
    EXPECT_EQ(switching.showsPasswordExplanation(), row.explains) << "mode closed while on";
    EXPECT_EQ(sentLines(onWorker), row.explains ? std::vector<std::string>{} : std::vector{toClosed});
    switching.continuePending();
    EXPECT_EQ(sentLines(onWorker), std::vector{toClosed}) << "after Continue, if it was asked";
  }
}

TEST(PanelPresenterTest, TheLabelsAndTheExplanationSpeakOfTheStatussMachine) {
  struct Row {
    std::optional<Status::Machine> machine;  // none: no status yet
    const char* switchLabel;
    const char* rememberNote;
    const char* title;
    const char* text;
    const char* note;
  };
  // The text keeps the placeholder %1 because the name of the system depends on the platform the
  // test runs on. It is filled in when the texts are compared.
  const Row mac{Status::Machine::Mac, "Keep this Mac awake",
                "Leaving this and the switch on means the Mac never sleeps, since zuvo turns the switch on again at "
                "every login.",
                "An administrator's password is needed once",
                "A Mac goes to sleep when its lid closes, and only an administrator may change that. When you "
                "continue, %1 asks for an administrator's password. zuvo then adds a rule that lets this account "
                "turn that one setting on and off, and put the Mac to sleep, without the password. It allows nothing "
                "else, and the password is not asked for again.",
                "The rule is in /private/etc/sudoers.d, and removing its file undoes it."};
  const Row linux{Status::Machine::Linux, "Keep this computer awake",
                  "Leaving this and the switch on means the computer never sleeps, since zuvo turns the switch on "
                  "again at every login.",
                  "A password is needed",
                  "Your system asks for a password before zuvo may keep it awake with the lid closed.",
                  "The desktop shows its own dialog for the password; the system's polkit rules decide whether it is "
                  "asked again."};
  // Before the first status, the machine this build keeps awake.
  Row before = platformMachine() == Status::Machine::Linux ? linux : mac;
  // Without a machine the loop below holds no status, so the presenter has to fall back on
  // platformMachine(). The expected texts were copied from the matching row just before.
  before.machine = std::nullopt;
  for (const Row& row : {mac, linux, before}) {
    HeldPanelWorker worker;
    if (row.machine) worker.hold(Status{.phase = Phase::Off, .mode = Mode::Closed, .hasLid = true, .machine = *row.machine});
    PanelPresenter presenter(worker);
    SCOPED_TRACE(row.switchLabel);
    EXPECT_EQ(presenter.switchLabel().toStdString(), row.switchLabel);
    EXPECT_EQ(presenter.rememberNote().toStdString(), row.rememberNote);
    EXPECT_EQ(presenter.explanationTitle().toStdString(), row.title);
    // The replacement changes the Mac text alone. The Linux text has no %1 and is compared as
    // written.
    EXPECT_EQ(presenter.explanationText(), QString(row.text).replace("%1", platformName())) << "%1: the system";
    EXPECT_EQ(presenter.explanationNote().toStdString(), row.note);
  }
}

TEST(PanelPresenterTest, AnnouncesTheMachinesTextsWhenTheMachineChanges) {
  HeldPanelWorker worker;
  worker.hold(kOffOpen);
  PanelPresenter presenter(worker);
  std::vector<std::string> seen;
  // The getter is called inside the slot, so seen records what a listener would read at that
  // moment. It is captured by value because the parameter is gone once record returns, while
  // presenter and seen outlive the calls made here.
  const auto record = [&](void (PanelPresenter::*signal)(), QString (PanelPresenter::*getter)() const) {
    QObject::connect(&presenter, signal, [&, getter] { seen.push_back((presenter.*getter)().toStdString()); });
  };
  record(&PanelPresenter::switchLabelChanged, &PanelPresenter::switchLabel);
  record(&PanelPresenter::rememberNoteChanged, &PanelPresenter::rememberNote);
  record(&PanelPresenter::explanationTitleChanged, &PanelPresenter::explanationTitle);
  record(&PanelPresenter::explanationTextChanged, &PanelPresenter::explanationText);
  record(&PanelPresenter::explanationNoteChanged, &PanelPresenter::explanationNote);
  record(&PanelPresenter::descriptionChanged, &PanelPresenter::description);

  Status linux = kOffOpen;
  linux.machine = Status::Machine::Linux;
  // The first call changes the machine and sets off all six signals. Repeating it must add none,
  // so the count below stays at 6 and does not become 12.
  worker.hold(linux);
  worker.hold(linux);
  // The search ignores the order, because the test cares that each text was announced and not
  // which came first.
  const auto saw = [&](const std::string& text) { return std::ranges::find(seen, text) != seen.end(); };
  EXPECT_EQ(seen.size(), 6u) << "each text once";
  EXPECT_TRUE(saw("Keep this computer awake")) << "read as it is in its signal";
  EXPECT_TRUE(saw("A password is needed"));
  EXPECT_TRUE(saw("The computer sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when "
                  "the lid is closed."));
  // Clearing the list lets the way back to the Mac be counted from zero: another six texts, and
  // not a total of twelve.
  seen.clear();
  worker.hold(kOffOpen);
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_TRUE(saw("Keep this Mac awake"));
}

TEST(PanelPresenterTest, DisabledControlsSendNothing) {
  // No status is held, which disables the controls. The setters are then called directly, so the
  // presenter has to refuse by itself and cannot count on the view to grey things out.
  HeldPanelWorker worker;
  PanelPresenter presenter(worker);
  presenter.setSwitch(true);
  presenter.chooseMode(Mode::Closed);
  presenter.setDisplay(true);
  presenter.chooseDuration(1);
  presenter.setRemember(true);
  presenter.chooseBatteryFloor(1);
  EXPECT_EQ(sentLines(worker), std::vector<std::string>{}) << "no status yet";
  EXPECT_EQ(presenter.pendingAction(), Pending::None);
}

TEST(PanelPresenterTest, ShowsTheStatusValues) {
  HeldPanelWorker worker;
  Status status = kAwakeOpen;
  status.remember = true;
  worker.hold(status);
  PanelPresenter presenter(worker);
  EXPECT_TRUE(presenter.on());
  EXPECT_EQ(presenter.mode(), Mode::Open);
  EXPECT_TRUE(presenter.display());
  EXPECT_EQ(presenter.minutes(), 120);
  // The index points into durations(), which starts with "Never" at 0, so 120 minutes is the third
  // entry.
  EXPECT_EQ(presenter.selectedDuration(), 2);
  EXPECT_TRUE(presenter.remember());
  EXPECT_EQ(presenter.durations(),
            QStringList({"Never", "After 1 hour", "After 2 hours", "After 4 hours", "After 8 hours"}));

  status.minutes = 90;
  // Decoding an unknown word is how a mode from a newer worker would arrive. The decoder accepts
  // the text, and the presenter ends up with Mode::None and no error.
  status.mode = decodeJson<Status>(QByteArray(R"({"mode":"sideways"})")).value().mode;
  worker.hold(status);
  EXPECT_EQ(presenter.selectedDuration(), -1) << "no choice has 90 minutes";
  EXPECT_EQ(presenter.mode(), Mode::None) << "neither radio option";
}

TEST(PanelPresenterTest, TheStatusProblemWinsOverTheModels) {
  struct Row {
    const char* name;
    std::optional<Status> status;
    std::optional<QString> modelProblem;
    std::optional<QString> want;
  };
  Status failed = kOffClosed;
  failed.problem = "The Mac could not be kept awake with its lid closed.";
  const QString refusal = "It is still turning off. Try again in a moment.";
  // Each source of a problem appears alone, both together and neither. The last row has no status
  // at all, so a failure to start the worker must still reach the user.
  const Row rows[] = {
      {"none", kOffOpen, std::nullopt, std::nullopt},
      {"the model's refusal", kOffOpen, refusal, refusal},
      {"the status's problem", failed, std::nullopt, failed.problem},
      {"both", failed, refusal, failed.problem},
      {"no status, model failed", std::nullopt, QString("cannot start zuvo-worker"), QString("cannot start zuvo-worker")},
  };
  for (const Row& row : rows) {
    HeldPanelWorker worker;
    worker.hold(row.status, row.modelProblem);
    PanelPresenter presenter(worker);
    // problem() gives an empty string when there is none, so hasProblem() is checked separately.
    EXPECT_EQ(presenter.hasProblem(), row.want.has_value()) << row.name;
    EXPECT_EQ(presenter.problem(), row.want.value_or(QString())) << row.name;
  }
}

TEST(PanelPresenterTest, AnnouncesAChangeOnceItIsStoredAndOnlyWhenItChanged) {
  HeldPanelWorker worker;
  PanelPresenter presenter(worker);
  std::vector<bool> seenOn;
  int descriptions = 0;
  int pendings = 0;
  // The slot reads on() back from the presenter. A signal sent before the new value was stored
  // would record false here and fail the comparison below.
  QObject::connect(&presenter, &PanelPresenter::onChanged, [&] { seenOn.push_back(presenter.on()); });
  QObject::connect(&presenter, &PanelPresenter::descriptionChanged, [&] { ++descriptions; });
  QObject::connect(&presenter, &PanelPresenter::pendingActionChanged, [&] { ++pendings; });

  worker.hold(kAwakeOpen);
  worker.hold(kAwakeOpen);
  EXPECT_EQ(seenOn, std::vector<bool>{true}) << "the new value is read in the signal, and announced once";
  EXPECT_EQ(descriptions, 1);

  // Switching to this status sends the second onChanged, with false. It also puts the presenter in
  // mode closed, where turning on has to wait.
  worker.hold(kOffClosed);
  presenter.setSwitch(true);
  // The second call meets a switch that the pending action has disabled, so it is ignored and
  // pendingActionChanged stays at one. Cancelling then brings it to two.
  presenter.setSwitch(true);
  EXPECT_EQ(pendings, 1);
  presenter.cancelPending();
  EXPECT_EQ(pendings, 2);
  EXPECT_EQ(seenOn, (std::vector<bool>{true, false}));
}

// The floor is offered only where there is a battery, on mains power too, and
// shows the status's floor among the contract's.
TEST(PanelPresenterTest, ShowsTheBatteryFloorWhereThereIsABattery) {
  struct Row {
    const char* name;
    std::optional<Status> status;
    bool shown;
    int selected;
  };
  // On mains with a full charge the floor is still offered, so it is the presence of a battery
  // that matters and not whether it is in use.
  Status onMains = kAwakeOnBattery;
  onMains.onBattery = false;
  onMains.battery = 100;
  Status never = kAwakeOnBattery;
  never.batteryFloor = 0;
  Status fifty = kAwakeOnBattery;
  fifty.batteryFloor = 50;
  // 15 % lies between the choices 10 % and 20 %. The presenter does not round it to a neighbour
  // but reports -1, no selection.
  Status unknownFloor = kAwakeOnBattery;
  unknownFloor.batteryFloor = 15;
  // A charge of 0 is a real reading and must not be taken for a missing battery.
  Status empty = kAwakeOnBattery;
  empty.battery = 0;
  // selected is an index into the choices Never, 5, 10, 20 and 50 %. Even when the floor is hidden
  // it is 2, the default of 10 %, so the rows without a battery or a status expect 2 as well.
  const Row rows[] = {
      {"no status yet", std::nullopt, false, 2},
      {"no battery", kAwakeOpen, false, 2},
      {"on battery", kAwakeOnBattery, true, 2},
      {"on mains", onMains, true, 2},
      {"an empty battery", empty, true, 2},
      {"never", never, true, 0},
      {"50 %", fifty, true, 4},
      {"a floor with no choice", unknownFloor, true, -1},
  };
  for (const Row& row : rows) {
    HeldPanelWorker worker;
    worker.hold(row.status);
    PanelPresenter presenter(worker);
    EXPECT_EQ(presenter.batteryFloorShown(), row.shown) << row.name;
    EXPECT_EQ(presenter.selectedBatteryFloor(), row.selected) << row.name;
  }
  HeldPanelWorker worker;
  EXPECT_EQ(PanelPresenter(worker).batteryFloors(), QStringList({"Never", "5 %", "10 %", "20 %", "50 %"}));
}

TEST(PanelPresenterTest, AnnouncesTheBatteryFloorOnlyWhenItChanged) {
  HeldPanelWorker worker;
  worker.hold(kAwakeOpen);
  PanelPresenter presenter(worker);
  std::vector<std::string> seen;
  QObject::connect(&presenter, &PanelPresenter::batteryFloorShownChanged,
                   [&] { seen.push_back(presenter.batteryFloorShown() ? "shown" : "hidden"); });
  QObject::connect(&presenter, &PanelPresenter::selectedBatteryFloorChanged,
                   [&] { seen.push_back("floor " + std::to_string(presenter.selectedBatteryFloor())); });
  QObject::connect(&presenter, &PanelPresenter::descriptionChanged, [&] { seen.push_back("description"); });

  // The floor was 10 % by default before and is 10 % now, so its selection is not announced. What
  // changes is that the floor becomes visible and the description gains its sentence about turning
  // off.
  worker.hold(kAwakeOnBattery);
  EXPECT_EQ(seen, (std::vector<std::string>{"shown", "description"}));
  seen.clear();
  Status lower = kAwakeOnBattery;
  // The charge falls from 42 to 41, but no text or selection contains it, so no signal may follow.
  lower.battery = 41;
  worker.hold(lower);
  EXPECT_EQ(seen, std::vector<std::string>{}) << "a new charge changes nothing shown";
  // 20 % is choice 3, and the description changes with it because it names the floor.
  lower.batteryFloor = 20;
  worker.hold(lower);
  EXPECT_EQ(seen, (std::vector<std::string>{"floor 3", "description"}));
  seen.clear();
  // Going back to a status without a battery resets the floor to the default, choice 2, hides it
  // and removes its sentence. The comparison also fixes the order of the three signals.
  worker.hold(kAwakeOpen);
  EXPECT_EQ(seen, (std::vector<std::string>{"floor 2", "hidden", "description"}));
}

}  // namespace
}  // namespace zuvo::app
