// The keep-awake states (KeepAwake, in controller.hpp) and the events that move
// them. One value under `mu_` says what keeps the machine awake and what is
// still under way; the status's switch and mode follow it, and its phase is
// derived from the status as ever (Status::setPhase).
//
//  state               event                        → state               and what it does
//  ------------------  ---------------------------  ------------------  -----------------------------------------
//  Off                 turnOn, mode "open"          → Open                hold placed
//                      turnOn, mode "closed"        → Starting            flag written, start task launched
//  Open                turnOff, timer, guard        → Off                 hold dropped
//                      setOptions to "closed"       → StartingFromOpen    flag written, start task launched
//  Starting            helper started               → Closed              hold placed, armed
//                      start fails                  → Off                 flag removed, problem shown
//                      turnOff, timer, guard        → OffStartAbandoned   flag removed, prompt closed
//                      setOptions to "open"         → OpenStartAbandoned  hold placed, flag removed
//  StartingFromOpen    helper started               → Closed              hold replaced, armed
//                      start fails                  → Open                flag removed, problem shown
//                      turnOff, timer, guard        → OffStartAbandoned   flag removed, hold dropped at once,
//                                                                         prompt closed
//                      setOptions to "open"         → OpenStartAbandoned  hold replaced, flag removed
//  OffStartAbandoned   start task ends or fails     → Off                 nothing started, a failure dropped
//                      turnOn, mode "closed"        → Starting            flag written; the running task goes on
//                                                                         and asks again
//                      turnOn, mode "open"          → OpenStartAbandoned  hold placed
//  OpenStartAbandoned  start task ends or fails     → Open                nothing started, a failure dropped
//                      turnOff, timer, guard        → OffStartAbandoned   hold dropped, prompt closed
//                      setOptions to "closed"       → StartingFromOpen    flag written; the running task goes on
//  Closed              helper ends                  → Off                 hold dropped, the helper's problem shown
//                      turnOff, timer, guard        → Stopping            flag removed; the hold stays
//                      setOptions to "open"         → HandingOver         hold replaced, flag says "handover"
//  Stopping            helper ends                  → Off                 hold dropped; a sleep it could not
//                                                                         order shown as the problem
//                      turnOn, mode "open"          → HandingOver         hold placed (the flag stays removed)
//                      turnOn, mode "closed"        → Stopping            refused: still turning off
//  HandingOver         helper ends                  → Open                the hold stays
//                      turnOff, timer, guard        → Stopping            hold dropped
//                      setOptions to "closed"       → HandingOver         refused: still changing over
//
// "guard" is the battery and heat guard's turn-off: on battery at or below
// the floor, or in closed-lid mode with the lid closed when the machine was
// hot on two looks in a row a minute apart. It is a turnOff that leaves its
// sentence as the problem. turnOn on battery at or below the floor is
// refused, so the guard never turns off what it would refuse to turn on.
//
// "helper started" and "start fails" are the start task's: it asks for lid
// access (the password prompt may wait for the user), then starts the helper.
// It fails when access is refused or not given, the worker cannot find its own
// program, or the helper cannot be started; a hold it cannot place is only
// logged. A helper that ends after a failure first has sleep enabled again.
// A request that is refused leaves the state as it was: a hold that cannot be
// placed for turnOn, a flag file that cannot be written. setOptions to "open"
// moves on even when its hold cannot be placed, and says so. Events missing
// from a state's rows cannot come in it (turnOn while on, turnOff while off,
// the start task's events without a task) or change nothing; the lid watch
// never moves the state: it shows a lock the machine let go of as the
// problem, and gives a lid that appears the mode the settings file kept.
//
// Holds ("hold" and "release", each by an id) keep the machine awake beside
// the switch and move none of these states. The machine's one hold is in
// place while the switch's state has it (the rows above) or any hold exists;
// it keeps the display on while the switch's does (its display choice) or
// any hold asks for it. A change of the holds replaces the hold only when
// that changes what it must do: placed with the first hold, dropped with the
// last unless the switch has it, replaced when the display choice changes.
// Likewise the switch's rows that drop the hold leave one the holds need.
// Turning the switch off (turnOff, the timer, the heat) keeps the holds, and
// the holds ending keeps the switch; the battery's floor ends both, and a
// hold at or below it is refused as turnOn is. With holds and the switch off
// the status shows phase "awake" in mode "open", the kind of hold they keep;
// the switch's own mode is kept (the settings file has it, and the status
// shows it again once the switch is on or the holds have ended). Holds are
// never saved: they live as long as the worker, and whoever took them takes
// them again from a new worker.
//
// Closed-lid mode is armed (the phase follows the lid) once the helper holds
// the machine, that is, once it has started and is registered, whether or not
// the lid is closed: with the lid closed the helper gives the sleep setting
// back at once, so sleep disabled may never be seen.
//
// The password prompt lives no longer than the start that wants it: turning
// the switch off closes it (its process is ended, so an answer given later
// writes nothing), and so does the worker's end. A start task whose prompt was
// closed while the switch went on again asks again; one whose prompt the
// worker's end closed settles nothing. The prompt's process also ends with the
// worker however the worker ends, SIGKILL included (the Power sees to that).
// The helper's end after a turn-off puts the machine to sleep if its lid is
// closed, as the panel promised; a sleep it could not order becomes the problem.

#include "zuvo/worker/controller.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "halvo/base/platform.hpp"
#include "halvo/base/text.hpp"
#include "halvo/worker/handle.hpp"
#include "zuvo/worker/settings.hpp"

namespace zuvo {

namespace {

constexpr auto kWatchEvery = std::chrono::seconds(1);
// How often the guard looks while on: pmset -g batt costs a process, and a
// charge or a heat that moves within a minute is no reason to look sooner.
constexpr auto kLookEvery = std::chrono::seconds(60);
// How many Hot looks in a row turn closed-lid mode off: one may be a moment's load.
constexpr int kHotLooks = 2;

// Whether the heat counts: closed-lid mode with the lid closed, where the
// machine may be in a bag.
bool heatMatters(const Status& st) { return st.on && st.mode == mode::kClosed && st.lidClosed; }

// Wakes the lid watch when the machine tells of a change. A change told while
// the watch looks is kept for its next wait, so none is missed.
class Wakeup {
 public:
  void raise() {
    {
      std::lock_guard lk(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // Waits for a change; false once stop has fired.
  bool wait(const halvo::Signal& stop) {
    auto sub = stop.onFire([this] { raise(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return pending_; });
    pending_ = false;
    return !stop.fired();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// The choices of a status that the settings file keeps; `kept` is a mode the
// status cannot show yet.
Settings settingsOf(const Status& st, const std::optional<std::string>& kept) {
  return Settings{st.remember, st.on, kept.value_or(st.mode), st.display, st.minutes, st.batteryFloor};
}

// The refusals of setOptions, which change nothing.
halvo::Result<void> checkOptions(const WorkerTexts& texts, const Status& st, const Options& o) {
  if (o.mode != mode::kOpen && o.mode != mode::kClosed)
    return halvo::fail(sentence(fillIn(texts.noSuchMode, halvo::quotedText(o.mode))));
  if (o.mode == mode::kClosed && !st.hasLid) return halvo::fail(sentence(texts.noLid));
  if (o.minutes > kMaxMinutes || o.minutes < 0)
    return halvo::fail(sentence(fillIn(texts.timerTooLong, std::to_string(kMaxMinutes / 60))));
  if (o.batteryFloor && !contract::isBatteryFloor(*o.batteryFloor)) return halvo::fail(sentence(texts.noSuchFloor));
  return {};
}

}  // namespace

std::shared_ptr<Controller> Controller::create(std::shared_ptr<halvo::Worker> w, Files files,
                                               std::shared_ptr<Power> power,
                                               std::shared_ptr<halvo::Timekeeper> clock,
                                               halvo::TaskStarter startTask) {
  return std::shared_ptr<Controller>(
      new Controller(std::move(w), std::move(files), std::move(power), std::move(clock), std::move(startTask)));
}

Controller::Controller(std::shared_ptr<halvo::Worker> w, Files files, std::shared_ptr<Power> power,
                       std::shared_ptr<halvo::Timekeeper> clock, halvo::TaskStarter startTask)
    : w_(std::move(w)),
      files_(std::move(files)),
      power_(std::move(power)),
      texts_(workerTexts(power_->machine())),
      clock_(std::move(clock)),
      startTask_(std::move(startTask)),
      turns_(SerialExecutor::create(startTask_)),
      flag_(files_.flag) {}

halvo::State<Status>& Controller::begin(Status first, AtStart atStart, std::string savedMode) {
  {
    std::lock_guard lk(mu_);
    if (savedMode != first.mode) keptMode_ = std::move(savedMode);
  }
  bool display = first.display;
  state_ = halvo::State<Status>::create(*w_, std::move(first));
  changeInTurn([&](Status& st) {
    display_ = display;
    st.setPhase(false);
    if (atStart == AtStart::TurnOn) {
      if (auto r = turnOn(st); !r) st.problem = r.error().text();
    }
    // Turned on again at login, the switch runs until turned off.
    stopTimer(st);
  });
  return *state_;
}

void Controller::registerHandlers() {
  halvo::update<Status>(*state_, "status", [](Status&) -> halvo::Result<void> { return {}; });
  admitChange<halvo::NoFields>("turnOn", [](Controller& c, Status& st, const halvo::NoFields&) { return c.turnOn(st); });
  admitChange<halvo::NoFields>("turnOff",
                               [](Controller& c, Status& st, const halvo::NoFields&) { return c.turnOff(st); });
  admitChange<Options>("setOptions", [](Controller& c, Status& st, const Options& o) { return c.setOptions(st, o); });
  admitChange<Remember>("remember", [](Controller& c, Status& st, const Remember& r) { return c.remember(st, r); });
  admitChange<Hold>("hold", [](Controller& c, Status& st, const Hold& h) { return c.hold(st, h); });
  admitChange<ReleaseHold>("release",
                           [](Controller& c, Status& st, const ReleaseHold& r) { return c.release(st, r); });
}

template <class Req>
void Controller::admitChange(std::string name,
                             std::function<halvo::Result<void>(Controller&, Status&, const Req&)> change) {
  // Weak: the runtime's routes must not keep the controller alive.
  halvo::admit<Req>(*w_, std::move(name),
                    [weak = weak_from_this(), change](const halvo::CancelToken& token, Req req, halvo::Reply reply) {
                      auto self = weak.lock();
                      if (!self) return reply(halvo::fail(halvo::ErrWorkerNotRunning()));
                      self->queueChange(
                          token, [self, change, req = std::move(req)](Status& st) { return change(*self, st, req); },
                          std::move(reply));
                    });
}

Status Controller::inTurn(const std::function<void(Status&)>& change) {
  std::lock_guard lk(mu_);
  Status st = state_->change([](const Status& live) { return live; });
  if (ownMode_) st.mode = *std::exchange(ownMode_, std::nullopt);
  change(st);
  // Holds alone keep the machine awake with the lid open.
  if (!st.on && !st.holds.empty() && st.mode != mode::kOpen) {
    ownMode_ = std::exchange(st.mode, std::string(mode::kOpen));
  }
  state_->change([&](Status& live) { live = st; });
  return st;
}

void Controller::changeInTurn(const std::function<void(Status&)>& change) {
  turns_->run([&] { inTurn(change); });
}

void Controller::queueChange(const halvo::CancelToken& token, std::function<halvo::Result<void>(Status&)> change,
                             halvo::Reply reply) {
  auto job = [self = shared_from_this(), change = std::move(change), reply] {
    halvo::Result<void> changed;
    Status published = self->inTurn([&](Status& st) {
      try {
        changed = change(st);
      } catch (const std::exception& e) {
        // A task that cannot be started (launch) fails this request only.
        self->w_->log("handler panicked: {}", e.what());
        changed = halvo::fail(halvo::Error(fmt::format("handler panicked: {}", e.what())));
      }
    });
    if (!changed) return reply(halvo::fail(changed.error()));
    reply(std::optional<std::string>(halvo::json::encode(published)));
  };
  auto queued = turns_->submit(token, std::move(job), [reply] { reply(halvo::fail(halvo::ErrCancelled())); });
  if (!queued) reply(halvo::fail(queued.error()));
}

void Controller::startWatch(halvo::Signal stop) {
  launch([self = shared_from_this(), stop] { self->watch(stop); });
}

void Controller::shutdown() {
  // After the turn under way, if any: a hold it places ends here too, and
  // the prompt closes.
  turns_->run([&] {
    std::lock_guard lk(mu_);
    endHoldLocked();
    stopLooks();
    prompt_.cancel();
  });
}

std::string Controller::now() const { return clockTime(clock_->now()); }

void Controller::launch(std::function<void()> fn) {
  if (auto r = startTask_(std::move(fn)); !r)
    throw std::system_error(r.error().errnoValue(), std::generic_category());
}

// ---- the hold ----

halvo::Result<void> Controller::setHoldLocked() {
  bool was = std::exchange(switchHolds_, true);
  auto placed = placeHoldLocked(displayNeededLocked());
  if (!placed) switchHolds_ = was;
  return placed;
}

// Whatever the switch's state, the holds keep theirs.
void Controller::dropHoldLocked() {
  switchHolds_ = false;
  if (auto r = fitHoldLocked(); !r) w_->log("could not change the hold: {}", r.error());
}

// On failure the hold in place, if any, stays as it was.
halvo::Result<void> Controller::fitHoldLocked() {
  if (!switchHolds_ && !holdsNeed_) {
    endHoldLocked();
    return {};
  }
  DisplayChoice display = displayNeededLocked();
  if (release_ && heldDisplay_ == display) return {};
  return placeHoldLocked(display);
}

DisplayChoice Controller::displayNeededLocked() const {
  bool keepOn = (switchHolds_ && display_) || holdsNeed_ == DisplayChoice::KeepOn;
  return keepOn ? DisplayChoice::KeepOn : DisplayChoice::MaySleep;
}

halvo::Result<void> Controller::placeHoldLocked(DisplayChoice display) {
  auto release = power_->holdAwake(display);
  if (!release) return halvo::fail(release.error());
  // The new hold is already in place, so the machine is never left without one.
  if (auto old = std::exchange(release_, std::move(*release))) old();
  heldDisplay_ = display;
  return {};
}

void Controller::endHoldLocked() {
  if (auto old = std::exchange(release_, nullptr)) old();
}

std::optional<DisplayChoice> Controller::holdsNeed(const std::vector<Hold>& holds) {
  if (holds.empty()) return std::nullopt;
  for (const Hold& h : holds)
    if (h.display) return DisplayChoice::KeepOn;
  return DisplayChoice::MaySleep;
}

// ---- turning on and off ----

halvo::Result<void> Controller::turnOn(Status& st) {
  if (st.on) return {};
  if (st.mode == mode::kClosed && !st.hasLid) return halvo::fail(sentence(texts_.noLid));
  if (auto r = chargeAllowsLocked(st); !r) return r;
  auto r = st.mode == mode::kOpen ? turnOnOpen(st) : turnOnClosed(st);
  if (r) armLooks();
  return r;
}

halvo::Result<void> Controller::turnOnOpen(Status& st) {
  auto held = setHoldLocked();
  if (held) turnedOnOpenLocked();
  bool helper = helperRegisteredLocked();
  if (!held) return halvo::fail(sentenceOf(texts_.couldNotKeepAwake, held.error()));
  st.since = now();
  st.on = true;
  st.armed = true;
  st.problem.clear();
  st.setPhase(helper);
  armTimer(st);
  save(st);
  w_->log("turned on, while the lid is open");
  return {};
}

halvo::Result<void> Controller::turnOnClosed(Status& st) {
  auto started = turnedOnClosedLocked(st);
  if (!started) return started;
  st.on = true;
  st.since = now();
  st.setPhase(false);
  armTimer(st);
  save(st);
  w_->log("turned on, even with the lid closed");
  return {};
}

halvo::Result<void> Controller::turnOff(Status& st) {
  if (!st.on) return {};
  stopTimer(st);
  // The guard still looks after the holds.
  if (st.holds.empty()) stopLooks();
  turnedOffLocked();
  bool helper = helperRegisteredLocked();
  st.on = false;
  st.armed = false;
  st.setPhase(helper);
  save(st);
  w_->log("turned off");
  return {};
}

// ---- options, timer, remembering ----

halvo::Result<void> Controller::setOptions(Status& st, const Options& o) {
  if (auto r = checkOptions(texts_, st, o); !r) return r;
  // A mode chosen here is the one to keep; the same mode sent again with
  // other options is no choice.
  if (o.mode != st.mode) keptMode_.reset();
  st.display = o.display;
  changeDisplayLocked(st.on, o.display);
  halvo::Result<void> result = changeModeLocked(st, o.mode);
  bool helper = helperRegisteredLocked();
  changeMinutes(st, o.minutes);
  if (o.batteryFloor) st.batteryFloor = *o.batteryFloor;
  st.setPhase(helper);
  save(st);
  // A floor raised above the charge turns off as the charge falling would.
  guardLocked(st);
  return result;
}

void Controller::changeDisplayLocked(bool on, bool keepOn) {
  bool was = std::exchange(display_, keepOn);
  if (on && was != keepOn && switchHolds_) {
    if (auto r = fitHoldLocked(); !r) w_->log("could not change the hold: {}", r.error());
  }
}

halvo::Result<void> Controller::changeModeLocked(Status& st, const std::string& mode) {
  if (!st.on || mode == st.mode) {
    st.mode = mode;
    return {};
  }
  return mode == mode::kOpen ? changeToOpenLocked(st) : changeToClosedLocked(st);
}

void Controller::changeMinutes(Status& st, std::int64_t minutes) {
  // A new length counts from now; an unchanged one leaves a running timer alone.
  if (std::exchange(st.minutes, minutes) != minutes) armTimer(st);
}

halvo::Result<void> Controller::remember(Status& st, const Remember& r) {
  st.remember = r.on;
  if (auto saved = saveSettings(files_.settings, settingsOf(st, keptMode_)); !saved)
    return halvo::fail(sentenceOf(texts_.settingsNotSaved, saved.error()));
  w_->log("remember across logins: {}", r.on);
  return {};
}

// ---- holds ----

halvo::Result<void> Controller::hold(Status& st, const Hold& h) {
  if (h.id.empty() || h.id.size() > contract::kMaxHoldIdBytes)
    return halvo::fail(sentence(fillIn(texts_.holdIdLength, contract::kMaxHoldIdBytes)));
  if (!contract::fromWireName<contract::HoldKind>(h.kind))
    return halvo::fail(sentence(fillIn(texts_.noSuchHoldKind, halvo::quotedText(h.kind))));
  if (auto r = chargeAllowsLocked(st); !r) return r;
  Hold taken = h;
  taken.description = std::string(halvo::cutText(h.description, contract::kMaxHoldDescription));
  // A hold taken again (from a new worker) keeps the time it was first taken.
  if (!isClockTime(taken.since)) taken.since = now();
  std::vector<Hold> holds = st.holds;
  auto same = std::find_if(holds.begin(), holds.end(), [&](const Hold& o) { return o.id == h.id; });
  if (same != holds.end()) *same = taken;
  else holds.push_back(taken);

  bool held = static_cast<bool>(release_);
  auto needWas = std::exchange(holdsNeed_, holdsNeed(holds));
  if (auto r = fitHoldLocked(); !r) {
    if (!held) {
      holdsNeed_ = needWas;
      return halvo::fail(sentenceOf(texts_.couldNotKeepAwake, r.error()));
    }
    // The machine stays awake, only the display's choice could not change.
    w_->log("could not change the hold: {}", r.error());
  }
  if (!st.keptAwake()) armLooks();
  st.holds = std::move(holds);
  st.setPhase(helperRegisteredLocked());
  w_->log("held for {} {}: {}", taken.kind, halvo::quotedText(taken.id), taken.description);
  return {};
}

halvo::Result<void> Controller::release(Status& st, const ReleaseHold& r) {
  auto it = std::find_if(st.holds.begin(), st.holds.end(), [&](const Hold& h) { return h.id == r.id; });
  if (it == st.holds.end()) return {};
  st.holds.erase(it);
  holdsNeed_ = holdsNeed(st.holds);
  if (auto fitted = fitHoldLocked(); !fitted) w_->log("could not change the hold: {}", fitted.error());
  if (!st.keptAwake()) stopLooks();
  st.setPhase(helperRegisteredLocked());
  w_->log("released {}", halvo::quotedText(r.id));
  return {};
}

// Ends every hold (the switch is not touched).
void Controller::endHoldsLocked(Status& st) {
  if (st.holds.empty()) return;
  st.holds.clear();
  holdsNeed_.reset();
  if (auto fitted = fitHoldLocked(); !fitted) w_->log("could not change the hold: {}", fitted.error());
  if (!st.on) stopLooks();
  st.setPhase(helperRegisteredLocked());
  w_->log("ended every hold");
}

void Controller::armTimer(Status& st) {
  stopTimer(st);
  if (!st.on || st.minutes <= 0) return;
  auto length = std::chrono::minutes(st.minutes);
  st.until = clockTime(clock_->now() + length);
  // Weak, so that a pending timer does not keep the controller alive.
  timer_ = clock_->after(length, [self = weak_from_this(), generation = timerGen_] {
    if (auto c = self.lock()) c->timerRanOut(generation);
  });
}

void Controller::stopTimer(Status& st) {
  // A callback that has fired and waits for its turn sees the new generation
  // and does nothing.
  ++timerGen_;
  if (timer_) {
    timer_->stop();
    timer_.reset();
  }
  st.until.clear();
}

void Controller::timerRanOut(std::int64_t generation) {
  changeInTurn([&](Status& st) {
    if (timerGen_ != generation || !st.on) return;
    w_->log("the timer ran out");
    if (auto r = turnOff(st); !r) w_->log("could not turn off: {}", r.error());
  });
}

void Controller::save(const Status& st) {
  if (auto r = saveSettings(files_.settings, settingsOf(st, keptMode_)); !r) w_->log("could not save the settings: {}", r.error());
}

// ---- the battery and heat guard ----

// Reads the charge for a turn-on or a hold, which on battery at or below the
// floor is refused.
halvo::Result<void> Controller::chargeAllowsLocked(Status& st) {
  st.setCharge(power_->charge());
  if (!st.atBatteryFloor()) return {};
  w_->log("not keeping awake: on battery at {} %, at or below the floor of {} %", st.battery, st.batteryFloor);
  return halvo::fail(sentence(fillIn(texts_.belowFloor, st.battery, st.batteryFloor)));
}

// The next look a minute from now; one pending is replaced.
void Controller::armLooks() {
  ++looksGen_;
  if (looks_) looks_->stop();
  // Weak, as the timer's: a pending look does not keep the controller alive.
  looks_ = clock_->after(kLookEvery, [self = weak_from_this(), generation = looksGen_] {
    if (auto c = self.lock()) c->lookAgain(generation);
  });
}

void Controller::stopLooks() {
  // A look that has fired and waits for its turn sees the new generation.
  ++looksGen_;
  if (looks_) {
    looks_->stop();
    looks_.reset();
  }
  hotLooks_ = 0;
}

// A look while on. The tools run before the turn, from the status as it was;
// the turn drops what no longer matters.
void Controller::lookAgain(std::int64_t generation) {
  Status before = published();
  std::optional<Charge> charge;
  if (power_->chargeNews() == ChargeNews::Looked) charge = power_->charge();
  std::optional<HeatLook> heat;
  if (heatMatters(before)) heat = power_->heat();
  changeInTurn([&](Status& st) {
    if (looksGen_ != generation || !st.keptAwake()) return;
    if (charge) st.setCharge(*charge);
    countHeatLocked(st, heat);
    guardLocked(st);
    if (st.keptAwake()) armLooks();
  });
}

// Counts a look at the heat; a Normal look, or none where the heat does not
// count, starts the count again.
void Controller::countHeatLocked(const Status& st, const std::optional<HeatLook>& look) {
  if (!heatMatters(st) || (look && look->heat == Heat::Normal)) {
    hotLooks_ = 0;
    return;
  }
  if (!look) return;
  hotFigures_ = hotLooks_++ == 0 ? look->figures : hotFigures_ + "; then " + look->figures;
  w_->log("hot with the lid closed ({} of {} looks): {}", hotLooks_, kHotLooks, look->figures);
}

// Turns off what the battery or the heat no longer allows: the battery
// ends the holds too, the heat (closed-lid mode only) only the switch.
void Controller::guardLocked(Status& st) {
  if (!st.keptAwake()) return;
  if (st.atBatteryFloor()) {
    w_->log("on battery at {} %, at or below the floor of {} %", st.battery, st.batteryFloor);
    turnedOffByGuardLocked(st, fillIn(texts_.offAtFloor, st.battery));
    return endHoldsLocked(st);
  }
  if (hotLooks_ >= kHotLooks) {
    w_->log("hot with the lid closed on {} looks in a row, a minute apart: {}", kHotLooks, hotFigures_);
    return turnedOffByGuardLocked(st, std::string(texts_.offWhenHot));
  }
}

void Controller::turnedOffByGuardLocked(Status& st, std::string problem) {
  if (auto r = turnOff(st); !r) w_->log("could not turn off: {}", r.error());
  st.problem = std::move(problem);
}

// The status as published, outside a turn.
Status Controller::published() {
  return state_->change([](const Status& live) { return live; });
}

// ---- the transitions, as the table at the top says ----

bool Controller::helperRegisteredLocked() const {
  return keepAwake_ == KeepAwake::Closed || keepAwake_ == KeepAwake::Stopping ||
         keepAwake_ == KeepAwake::HandingOver;
}

// The hold is in place already.
void Controller::turnedOnOpenLocked() {
  switch (keepAwake_) {
    case KeepAwake::Off:
      keepAwake_ = KeepAwake::Open;
      break;
    case KeepAwake::OffStartAbandoned:
      keepAwake_ = KeepAwake::OpenStartAbandoned;
      break;
    case KeepAwake::Stopping:
      keepAwake_ = KeepAwake::HandingOver;
      break;
    default:
      break;  // on already: turnOn did nothing
  }
}

halvo::Result<void> Controller::turnedOnClosedLocked(Status& st) {
  if (keepAwake_ == KeepAwake::Stopping) return halvo::fail(sentence(texts_.stillTurningOff));
  return startClosedLocked(st, KeepAwake::Starting);
}

void Controller::turnedOffLocked() {
  switch (keepAwake_) {
    case KeepAwake::Open:
      dropHoldLocked();
      keepAwake_ = KeepAwake::Off;
      break;
    case KeepAwake::OpenStartAbandoned:
      dropHoldLocked();
      prompt_.cancel();
      keepAwake_ = KeepAwake::OffStartAbandoned;
      break;
    case KeepAwake::HandingOver:
      // The helper ends as told; only the hold of mode "open" goes.
      dropHoldLocked();
      keepAwake_ = KeepAwake::Stopping;
      break;
    case KeepAwake::Starting:
    case KeepAwake::StartingFromOpen:
      // There is no helper yet to drop the hold as it ends, and a hold left
      // from mode "open" must not outlive the switch.
      removeFlagLocked();
      dropHoldLocked();
      prompt_.cancel();
      keepAwake_ = KeepAwake::OffStartAbandoned;
      break;
    case KeepAwake::Closed:
      // The helper sees the flag gone, and its end drops the hold.
      removeFlagLocked();
      keepAwake_ = KeepAwake::Stopping;
      break;
    case KeepAwake::Off:
    case KeepAwake::OffStartAbandoned:
    case KeepAwake::Stopping:
      break;  // off already: turnOff did nothing
  }
}

halvo::Result<void> Controller::changeToOpenLocked(Status& st) {
  halvo::Result<void> result;
  if (auto r = setHoldLocked(); !r) result = halvo::fail(sentenceOf(texts_.couldNotKeepAwake, r.error()));
  switch (keepAwake_) {
    case KeepAwake::Closed:
      // The helper ends without putting the machine to sleep, and its end keeps the hold.
      if (auto r = flag_.handOver(); !r) w_->log("could not tell the helper to hand over: {}", r.error());
      keepAwake_ = KeepAwake::HandingOver;
      break;
    case KeepAwake::Starting:
    case KeepAwake::StartingFromOpen:
      removeFlagLocked();
      keepAwake_ = KeepAwake::OpenStartAbandoned;
      break;
    default:
      break;  // not on in mode "closed": no change of mode
  }
  st.mode = mode::kOpen;
  st.armed = true;
  w_->log("changed to awake while the lid is open");
  return result;
}

halvo::Result<void> Controller::changeToClosedLocked(Status& st) {
  if (keepAwake_ == KeepAwake::HandingOver) return halvo::fail(sentence(texts_.stillChangingOver));
  st.mode = mode::kClosed;
  if (auto r = startClosedLocked(st, KeepAwake::StartingFromOpen); !r) {
    st.mode = mode::kOpen;
    return r;
  }
  w_->log("changed to awake even with the lid closed");
  return {};
}

// The part of going to closed-lid mode that happens at once: the flag, and a
// start task unless one still runs (it then goes on for this start).
halvo::Result<void> Controller::startClosedLocked(Status& st, KeepAwake starting) {
  if (auto r = flag_.want(); !r) return halvo::fail(sentenceOf(texts_.flagFileNotMade, r.error()));
  st.armed = false;
  st.problem.clear();
  bool taskRuns = keepAwake_ == KeepAwake::OffStartAbandoned || keepAwake_ == KeepAwake::OpenStartAbandoned;
  // A prompt the turn-off closed is asked anew; one still open goes on.
  if (prompt_.token().cancelled()) prompt_ = halvo::CancelSource();
  keepAwake_ = starting;
  if (!taskRuns) launch([self = shared_from_this()] { self->start(); });
  return {};
}

// The start task ends without a helper: the switch went off, or back to mode
// "open", while it ran. True when that was so.
bool Controller::startAbandonedLocked() {
  switch (keepAwake_) {
    case KeepAwake::OffStartAbandoned:
      keepAwake_ = KeepAwake::Off;
      break;
    case KeepAwake::OpenStartAbandoned:
      keepAwake_ = KeepAwake::Open;
      break;
    default:
      return false;
  }
  w_->log("closed-lid mode ended before its helper started");
  return true;
}

void Controller::helperStartedLocked(std::shared_ptr<Helper> helper) {
  helper_ = std::move(helper);
  keepAwake_ = KeepAwake::Closed;
  // Idle sleep is held off too; from mode "open" this replaces its hold.
  if (auto r = setHoldLocked(); !r) w_->log("could not hold off idle sleep: {}", r.error());
}

// The helper registered by helperStartedLocked holds the machine: closed-lid
// mode is armed, lid open or closed, unless the switch moved on meanwhile.
void Controller::helperHoldsLocked(Status& st, const std::shared_ptr<Helper>& helper) {
  if (helper_ != helper || keepAwake_ != KeepAwake::Closed) return;
  st.armed = true;
}

// Returns whether the settings changed.
bool Controller::startFailedLocked(Status& st, const std::string& message) {
  switch (keepAwake_) {
    case KeepAwake::Starting:
      dropHoldLocked();
      keepAwake_ = KeepAwake::Off;
      break;
    case KeepAwake::StartingFromOpen:
      // Its hold still keeps the machine awake.
      keepAwake_ = KeepAwake::Open;
      break;
    default:
      // Turned off or changed over meanwhile: the failure no longer matters.
      (void)startAbandonedLocked();
      return false;
  }
  removeFlagLocked();
  st.problem = message;
  w_->log("could not turn on: {}", message);
  if (keepAwake_ == KeepAwake::Open) {
    st.mode = mode::kOpen;
    st.armed = true;
  } else {
    st.on = false;
    st.armed = false;
    stopTimer(st);
  }
  return true;
}

// Returns whether the settings changed.
bool Controller::helperEndedLocked(Status& st, const HelperEnd& end, const std::string& restoreProblem) {
  helper_.reset();
  removeFlagLocked();
  switch (keepAwake_) {
    case KeepAwake::HandingOver:
      // Handed over to mode "open": the hold stays.
      keepAwake_ = KeepAwake::Open;
      if (!restoreProblem.empty()) st.problem = restoreProblem;
      return false;
    case KeepAwake::Closed:
      // It ended by itself while the switch was on.
      st.problem = end.problem;
      w_->log("the helper ended: {}", st.problem);
      stopTimer(st);
      if (!restoreProblem.empty()) st.problem += " " + restoreProblem;
      break;
    default:
      // Stopping: the end was asked for, and only a sleep that it was to
      // order with the lid closed and could not is a problem.
      if (end.sleep == SleepAtEnd::Refused) {
        st.problem = end.problem;
        w_->log("turned off, but the helper could not put the machine to sleep: {}", end.problem);
      }
      if (!restoreProblem.empty()) st.problem = restoreProblem;
      break;
  }
  dropHoldLocked();
  keepAwake_ = KeepAwake::Off;
  st.on = false;
  st.armed = false;
  return true;
}

// The flag file's absence is the helper's order to stop, so a failure to
// remove it leaves a helper running: worth a line in the log, though nothing
// better can be done.
void Controller::removeFlagLocked() {
  if (auto r = flag_.remove(); !r) w_->log("could not remove the flag file: {}", r.error());
}

// ---- the start task and the helper ----

void Controller::start() {
  // The slow steps (the password prompt waits for the user) run outside any
  // turn, so requests and the watch go on meanwhile.
  LidAccessAnswer answer;
  halvo::CancelToken closed = promptToken();
  auto allowed = askLidAccess(answer, closed);
  auto self = halvo::platform::executablePath();
  // Before a helper may leave sleep disabled, what enables it again at the
  // next login is in place.
  if (allowed && self) leaveRepairAtLogin(*self);
  std::shared_ptr<Helper> helper;
  bool askAgain = false;
  // The status shows what the machine last answered, and a failure, a start
  // abandoned meanwhile or the helper's start is settled in the same turn.
  changeInTurn([&](Status& st) {
    st.setLidAccess(answer.access);
    bool promptClosed = !allowed && closed.cancelled();
    if (!allowed && !promptClosed) {
      for (const auto& cause : allowed.error().causes()) w_->log("closed-lid mode cannot start: {}", cause);
    }
    if (promptClosed && promptClosedLocked(askAgain)) return;
    bool changed = false;
    if (!allowed) {
      changed = startFailedLocked(st, allowed.error().text());
    } else if (!startAbandonedLocked()) {
      if (!self) {
        changed = startFailedLocked(st, fillIn(texts_.workerNotFound, self.error().text()));
      } else if (auto started = power_->startHelper(*self, flag_.path()); !started) {
        changed = startFailedLocked(st, fillIn(texts_.helperNotStarted, started.error().text()));
      } else {
        helper = *started;
        helperStartedLocked(helper);
        helperHoldsLocked(st, helper);
      }
    }
    st.setPhase(helperRegisteredLocked());
    if (changed) save(st);
  });
  if (askAgain) return start();
  if (helper) launch([self = shared_from_this(), helper] { self->waitForHelper(helper); });
}

// The start task's prompt was closed. True when that leaves nothing to
// settle: the switch went on again meanwhile (askAgain is then set, for a
// new prompt), or the worker is ending. Else the start was abandoned, which
// the caller settles.
bool Controller::promptClosedLocked(bool& askAgain) {
  w_->log("the password prompt was closed");
  if (keepAwake_ != KeepAwake::Starting && keepAwake_ != KeepAwake::StartingFromOpen) return false;
  askAgain = !prompt_.token().cancelled();
  return true;
}

// The prompt's cancel, as it stands: closed by a turn-off or the worker's end.
halvo::CancelToken Controller::promptToken() {
  std::lock_guard lk(mu_);
  return prompt_.token();
}

// Allowed as it is, or once the user has given the password it asks for.
// `answer` is what the machine answers now.
halvo::Result<void> Controller::askLidAccess(LidAccessAnswer& answer, const halvo::CancelToken& closed) {
  answer = power_->lidAccess();
  if (answer.access == LidAccess::Refused) return halvo::fail(answer.refusal.value_or(sentence(texts_.lidRefused)));
  if (answer.access == LidAccess::Granted) return {};
  auto asked = power_->installRule(closed);
  if (!asked) return halvo::fail(asked.error());
  w_->log("{}", *asked);
  // What the next start will need: on Linux, polkit may ask every time.
  answer = power_->lidAccess();
  return {};
}

// Without the entry only a later worker's start mends sleep left disabled, so
// a failure is worth a line but no refusal.
void Controller::leaveRepairAtLogin(const std::string& program) {
  auto left = power_->leaveRepairAtLogin(program);
  if (!left) w_->log("{}", left.error());
  else if (*left) w_->log("{}", **left);
}

void Controller::waitForHelper(std::shared_ptr<Helper> helper) {
  auto end = helper->wait();
  std::string restoreProblem = enableSleepAfter(end);
  changeInTurn([&](Status& st) {
    if (helper_ != helper) return;  // only the registered helper is waited for
    bool changed = helperEndedLocked(st, end, restoreProblem);
    st.setPhase(false);
    if (changed) save(st);
  });
}

// A helper that failed (or was killed) may have left sleep disabled. Only the
// helper changes the setting while it runs, so this runs while it is still
// registered and no new helper can have started. Returns the problem when sleep
// stays disabled, else "".
std::string Controller::enableSleepAfter(const HelperEnd& end) {
  if (!end.error || !power_->sleepDisabled()) return "";
  if (auto r = power_->enableSleep(); !r) {
    w_->log("could not enable sleep again: {}", r.error());
    return fillIn(texts_.sleepNotEnabledAgain, halvo::lastLine(r.error().text()));
  }
  w_->log("enabled sleep again after the helper ended: {}", end.error->text());
  return "";
}

// ---- the lid watch ----

void Controller::watch(halvo::Signal stop) {
  auto wake = std::make_shared<Wakeup>();
  if (power_->followChanges([wake] { wake->raise(); }, stop)) {
    while (wake->wait(stop)) lookAtMachine();
    return;
  }
  halvo::Ticker ticker(kWatchEvery);
  while (ticker.next(stop)) lookAtMachine();
}

void Controller::lookAtMachine() {
  LidState l = power_->lid();
  bool disabled = power_->sleepDisabled();
  HoldState holds = power_->holdState();
  std::optional<Charge> charge;
  if (power_->chargeNews() == ChargeNews::Told) charge = power_->charge();
  // The lid just closed in closed-lid mode: the heat is looked at now, and
  // from now on a minute apart.
  Status before = published();
  std::optional<HeatLook> heat;
  if (l.closed && !before.lidClosed && before.on && before.mode == mode::kClosed) heat = power_->heat();
  changeInTurn([&](Status& st) {
    bool lidCame = l.hasLid && !st.hasLid;
    st.hasLid = l.hasLid;
    st.lidClosed = l.closed;
    st.sleepDisabled = disabled;
    // A lid that appears (on Linux, once UPower runs) gives the status the
    // mode the file kept, unless the switch already runs in mode "open".
    if (lidCame && keptMode_ && !st.on) st.mode = *std::exchange(keptMode_, std::nullopt);
    // A lock the machine let go of is the problem until it is taken again.
    if (holds == HoldState::Lost) st.problem = texts_.lockLost;
    else if (st.problem == texts_.lockLost) st.problem.clear();
    if (charge) st.setCharge(*charge);
    countHeatLocked(st, heat);
    if (heat && heatMatters(st)) armLooks();
    guardLocked(st);
    st.setPhase(helperRegisteredLocked());
  });
}

}  // namespace zuvo
