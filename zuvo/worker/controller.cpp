#include "zuvo/worker/controller.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/text.hpp"
#include "zuvo/worker/settings.hpp"

namespace zuvo {

namespace {

constexpr auto kWatchEvery = std::chrono::seconds(1);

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

// The flag file's absence is the helper's order to stop, so a failure to delete
// it matters only if the file is still there, and then nothing better can be done.
void removeFlag(const std::string& path) { (void)::unlink(path.c_str()); }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The choices of a status that the settings file keeps.
Settings settingsOf(const Status& st) { return Settings{st.remember, st.on, st.mode, st.display, st.minutes}; }

// The refusals of setOptions, which change nothing.
halvo::Result<void> checkOptions(const WorkerTexts& texts, const Status& st, const Options& o) {
  if (o.mode != mode::kOpen && o.mode != mode::kClosed)
    return halvo::fail(sentence(fillIn(texts.noSuchMode, halvo::quotedText(o.mode))));
  if (o.mode == mode::kClosed && !st.hasLid) return halvo::fail(sentence(texts.noLid));
  if (o.minutes > kMaxMinutes || o.minutes < 0)
    return halvo::fail(sentence(fillIn(texts.timerTooLong, std::to_string(kMaxMinutes / 60))));
  return {};
}

}  // namespace

std::shared_ptr<Controller> Controller::create(std::shared_ptr<halvo::Worker> w, Files files,
                                               std::shared_ptr<Power> power,
                                               std::shared_ptr<halvo::Timekeeper> clock) {
  return std::shared_ptr<Controller>(
      new Controller(std::move(w), std::move(files), std::move(power), std::move(clock)));
}

Controller::Controller(std::shared_ptr<halvo::Worker> w, Files files, std::shared_ptr<Power> power,
                       std::shared_ptr<halvo::Timekeeper> clock)
    : w_(std::move(w)),
      files_(std::move(files)),
      power_(std::move(power)),
      texts_(workerTexts(power_->machine())),
      clock_(std::move(clock)) {}

halvo::State<Status>& Controller::begin(Status first, AtStart atStart) {
  {
    std::lock_guard lk(mu_);
    display_ = first.display;
  }
  state_ = halvo::State<Status>::create(*w_, std::move(first));
  state_->change([&](Status& st) {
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
  auto self = shared_from_this();
  halvo::update<Status>(*state_, "status", [](Status&) -> halvo::Result<void> { return {}; });
  halvo::update<Status>(*state_, "turnOn", [self](Status& st) { return self->turnOn(st); });
  halvo::update<Status>(*state_, "turnOff", [self](Status& st) { return self->turnOff(st); });
  halvo::updateWith<Options, Status>(*state_, "setOptions",
                                     [self](Status& st, Options& o) { return self->setOptions(st, o); });
  halvo::updateWith<Remember, Status>(*state_, "remember",
                                      [self](Status& st, Remember& r) { return self->remember(st, r); });
}

void Controller::startWatch(halvo::Signal stop) {
  halvo::startTaskOrThrow([self = shared_from_this(), stop] { self->watch(stop); });
}

void Controller::shutdown() {
  std::lock_guard lk(mu_);
  dropHoldLocked();
}

std::string Controller::now() const { return clockTime(clock_->now()); }

// ---- the hold ----

halvo::Result<void> Controller::setHoldLocked() {
  auto release = power_->holdAwake(display_ ? DisplayChoice::KeepOn : DisplayChoice::MaySleep);
  if (!release) return halvo::fail(release.error());
  // The new hold is already in place, so the machine is never left without one.
  if (auto old = std::exchange(release_, std::move(*release))) old();
  return {};
}

void Controller::dropHoldLocked() {
  if (auto old = std::exchange(release_, nullptr)) old();
}

// ---- turning on and off ----

halvo::Result<void> Controller::turnOn(Status& st) {
  if (st.on) return {};
  if (st.mode == mode::kClosed && !st.hasLid) return halvo::fail(sentence(texts_.noLid));
  return st.mode == mode::kOpen ? turnOnOpen(st) : turnOnClosed(st);
}

halvo::Result<void> Controller::turnOnOpen(Status& st) {
  std::unique_lock lk(mu_);
  auto held = setHoldLocked();
  bool helper = helper_ != nullptr;
  lk.unlock();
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
  std::unique_lock lk(mu_);
  if (helper_) return halvo::fail(sentence(texts_.stillTurningOff));
  auto started = startClosedLocked(st);
  lk.unlock();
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
  std::unique_lock lk(mu_);
  if (st.mode == mode::kOpen) {
    dropHoldLocked();
  } else {
    removeFlag(files_.flag);
    // A registered helper sees the flag gone, and its end drops the hold. Before
    // there is one, a hold left from mode "open" must not outlive the switch.
    if (!helper_) dropHoldLocked();
  }
  bool helper = helper_ != nullptr;
  lk.unlock();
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
  st.display = o.display;
  halvo::Result<void> result;
  bool helper = false;
  {
    std::lock_guard lk(mu_);
    changeDisplayLocked(st.on, o.display);
    result = changeModeLocked(st, o.mode);
    helper = helper_ != nullptr;
  }
  changeMinutes(st, o.minutes);
  st.setPhase(helper);
  save(st);
  return result;
}

void Controller::changeDisplayLocked(bool on, bool keepOn) {
  bool was = std::exchange(display_, keepOn);
  if (on && was != keepOn && release_) {
    if (auto r = setHoldLocked(); !r) w_->log("could not change the hold: {}", r.error());
  }
}

halvo::Result<void> Controller::changeModeLocked(Status& st, const std::string& mode) {
  if (!st.on || mode == st.mode) {
    st.mode = mode;
    return {};
  }
  return mode == mode::kOpen ? changeToOpenLocked(st) : changeToClosedLocked(st);
}

halvo::Result<void> Controller::changeToOpenLocked(Status& st) {
  halvo::Result<void> result;
  if (auto r = setHoldLocked(); !r) result = halvo::fail(sentenceOf(texts_.couldNotKeepAwake, r.error()));
  if (helper_) {
    handingOver_ = true;
    (void)halvo::writeFile(files_.flag, "handover\n", 0644, halvo::FileWrite::InPlace);
  } else {
    // A start task that has not started the helper yet gives up on seeing this.
    removeFlag(files_.flag);
  }
  switching_ = false;
  st.mode = mode::kOpen;
  st.armed = true;
  w_->log("changed to awake while the lid is open");
  return result;
}

halvo::Result<void> Controller::changeToClosedLocked(Status& st) {
  if (helper_) return halvo::fail(sentence(texts_.stillChangingOver));
  st.mode = mode::kClosed;
  if (auto r = startClosedLocked(st); !r) {
    st.mode = mode::kOpen;
    return r;
  }
  switching_ = true;
  w_->log("changed to awake even with the lid closed");
  return {};
}

void Controller::changeMinutes(Status& st, std::int64_t minutes) {
  // A new length counts from now; an unchanged one leaves a running timer alone.
  if (std::exchange(st.minutes, minutes) != minutes) armTimer(st);
}

halvo::Result<void> Controller::remember(Status& st, const Remember& r) {
  st.remember = r.on;
  if (auto saved = saveSettings(files_.settings, settingsOf(st)); !saved)
    return halvo::fail(sentenceOf(texts_.settingsNotSaved, saved.error()));
  w_->log("remember across logins: {}", r.on);
  return {};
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
  // A callback that has fired and waits for the state's mutex sees the new
  // generation and does nothing.
  ++timerGen_;
  if (timer_) {
    timer_->stop();
    timer_.reset();
  }
  st.until.clear();
}

void Controller::timerRanOut(std::int64_t generation) {
  state_->change([&](Status& st) {
    if (timerGen_ != generation || !st.on) return;
    w_->log("the timer ran out");
    (void)turnOff(st);
  });
}

void Controller::save(const Status& st) {
  if (auto r = saveSettings(files_.settings, settingsOf(st)); !r) w_->log("could not save the settings: {}", r.error());
}

// ---- closed-lid mode ----

halvo::Result<void> Controller::startClosedLocked(Status& st) {
  if (auto r = halvo::writeFile(files_.flag, fmt::format("{}\n", ::getpid()), 0644, halvo::FileWrite::InPlace); !r)
    return halvo::fail(sentenceOf(texts_.flagFileNotMade, r.error()));
  st.armed = false;
  st.problem.clear();
  if (!starting_) {
    starting_ = true;
    halvo::startTaskOrThrow([self = shared_from_this()] { self->start(); });
  }
  return {};
}

void Controller::start() {
  // The slow steps (the password prompt waits for the user) run without any
  // lock, so requests and the watch go on meanwhile.
  if (!ensureLidAccess()) return;
  auto self = halvo::platform::executablePath();

  std::unique_lock lk(mu_);
  starting_ = false;
  if (!exists(files_.flag)) {
    // Turned off, or back to mode "open", while this task ran.
    switching_ = false;
    w_->log("closed-lid mode ended before its helper started");
    return;
  }
  if (!self) {
    lk.unlock();
    fail(fillIn(texts_.workerNotFound, self.error().text()));
    return;
  }
  auto helper = power_->startHelper(*self, files_.flag);
  if (!helper) {
    lk.unlock();
    fail(fillIn(texts_.helperNotStarted, helper.error().text()));
    return;
  }
  helper_ = *helper;
  switching_ = false;
  if (auto r = setHoldLocked(); !r) w_->log("could not hold off idle sleep: {}", r.error());
  lk.unlock();
  halvo::startTaskOrThrow([self = shared_from_this(), h = *helper] { self->waitForHelper(h); });
}

// True when closed-lid mode may start: allowed as it is, or once the user has
// given the password it asks for. A refusal, or a password not given, ends
// the start task. The status shows what the machine last answered.
bool Controller::ensureLidAccess() {
  LidAccessAnswer answer = power_->lidAccess();
  halvo::Result<void> allowed;
  if (answer.access == LidAccess::Refused) {
    allowed = halvo::fail(answer.refusal.value_or(sentence(texts_.lidRefused)));
  } else if (answer.access == LidAccess::Asks) {
    if (auto asked = power_->installRule(); !asked) {
      allowed = halvo::fail(asked.error());
    } else {
      w_->log("{}", *asked);
      // What the next start will need: on Linux, polkit may ask every time.
      answer = power_->lidAccess();
    }
  }
  state_->change([&](Status& st) { st.setLidAccess(answer.access); });
  if (allowed) return true;
  {
    std::lock_guard lk(mu_);
    starting_ = false;
  }
  for (const auto& cause : allowed.error().causes()) w_->log("closed-lid mode cannot start: {}", cause);
  fail(allowed.error().text());
  return false;
}

void Controller::fail(const std::string& message) {
  state_->change([&](Status& st) {
    std::unique_lock lk(mu_);
    bool wasSwitching = std::exchange(switching_, false);
    bool helper = helper_ != nullptr;
    if (!(st.on && st.mode == mode::kClosed)) {
      // Turned off or changed over meanwhile: the failure no longer matters.
      lk.unlock();
      st.setPhase(helper);
      return;
    }
    removeFlag(files_.flag);
    st.problem = message;
    w_->log("could not turn on: {}", message);
    if (wasSwitching) {
      // Changed over from mode "open" while on: its hold still keeps the machine awake.
      st.mode = mode::kOpen;
      st.armed = true;
    } else {
      dropHoldLocked();
      st.on = false;
      st.armed = false;
      stopTimer(st);
    }
    lk.unlock();
    st.setPhase(helper);
    save(st);
  });
}

void Controller::waitForHelper(std::shared_ptr<Helper> helper) {
  auto end = helper->wait();
  std::string restoreProblem = enableSleepAfter(end);
  state_->change([&](Status& st) {
    std::unique_lock lk(mu_);
    if (helper_ == helper) {
      helper_.reset();
      removeFlag(files_.flag);
    }
    bool wasHandingOver = std::exchange(handingOver_, false);
    if (wasHandingOver || (st.on && st.mode == mode::kOpen)) {
      // Handed over to mode "open": the hold stays.
      lk.unlock();
      st.setPhase(false);
      if (!restoreProblem.empty()) st.problem = restoreProblem;
      return;
    }
    dropHoldLocked();
    lk.unlock();
    if (st.on) {
      st.problem = end.problem;
      w_->log("the helper ended: {}", st.problem);
      stopTimer(st);
      if (!restoreProblem.empty()) st.problem += " " + restoreProblem;
    } else if (!restoreProblem.empty()) {
      st.problem = restoreProblem;
    }
    st.on = false;
    st.armed = false;
    st.setPhase(false);
    save(st);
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
  bool helper;
  {
    std::lock_guard lk(mu_);
    helper = helper_ != nullptr;
  }
  state_->change([&](Status& st) {
    st.hasLid = l.hasLid;
    st.lidClosed = l.closed;
    st.sleepDisabled = disabled;
    if (st.on && st.mode == mode::kClosed && disabled) st.armed = true;
    st.setPhase(helper);
  });
}

}  // namespace zuvo
