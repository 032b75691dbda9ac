#pragma once
// An in-memory machine for the keep-awake logic's own tests: the test sets the
// lid, the sleep setting and what closed-lid mode needs, answers the password
// prompt when it chooses (so a start can be held in the prompt), notes what
// each hold does to the display, holds back holds or makes them or a
// helper's start fail, and ends each helper itself. Nothing runs outside the
// test process; the Mac and Linux tests prove the real pieces.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/worker/power.hpp"

namespace zuvo::testing {

class FakePower;

// A helper whose end the test decides: wait() returns once the test ends it.
class FakeHelper final : public Helper {
 public:
  HelperEnd wait() override {
    std::unique_lock lk(mu_);
    blocked_ = !end_;
    cv_.wait(lk, [&] { return end_.has_value(); });
    return *end_;
  }
  bool ended() const {
    std::lock_guard lk(mu_);
    return end_.has_value();
  }
  // Whether its wait() waits for the test now.
  bool blocked() const {
    std::lock_guard lk(mu_);
    return blocked_;
  }

 private:
  friend class FakePower;
  void end(HelperEnd end) {
    {
      std::lock_guard lk(mu_);
      end_ = std::move(end);
      blocked_ = false;
    }
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<HelperEnd> end_;
  bool blocked_ = false;
};

// FakePower keeps the machine in memory. Changes the test makes, and those of
// its helpers, are told to the controller's watch as a real machine tells of
// them. Safe to call from any task.
class FakePower final : public Power {
 public:
  // With ChargeNews::Told the charge is told to the watch as it changes, as
  // Linux's UPower tells it; with Looked the controller looks at it, as at
  // the Mac's pmset.
  explicit FakePower(Machine machine = Machine::Mac, ChargeNews news = ChargeNews::Told)
      : machine_(machine), news_(news) {}

  // ---- what the test sets ----

  // A running helper follows the lid, as the Mac's does: sleep disabled while
  // the lid is open, the setting given back while it is closed.
  void setLid(LidState lid) {
    change([&] {
      lid_ = lid;
      if (helperRunsLocked()) sleepDisabled_ = !lid.closed;
    });
  }
  void setSleepDisabled(bool disabled) {
    change([&] { sleepDisabled_ = disabled; });
  }
  void setCharge(Charge charge) {
    change([&] { charge_ = charge; });
  }
  void setHeat(HeatLook heat) {
    std::lock_guard lk(mu_);
    heat_ = std::move(heat);
  }
  void setLidAccess(LidAccessAnswer answer) {
    std::lock_guard lk(mu_);
    access_ = std::move(answer);
  }
  // While one is set, holdAwake, startHelper and enableSleep fail with it.
  void failHolds(std::optional<halvo::Error> e) {
    std::lock_guard lk(mu_);
    holdFailure_ = std::move(e);
  }
  void failHelperStart(std::optional<halvo::Error> e) {
    std::lock_guard lk(mu_);
    helperFailure_ = std::move(e);
  }
  void failEnableSleep(std::optional<halvo::Error> e) {
    std::lock_guard lk(mu_);
    enableFailure_ = std::move(e);
  }
  // While holds are held back, holdAwake waits until the test lets them go,
  // as a bus call that hangs does.
  void holdBackHolds(bool back) {
    {
      std::lock_guard lk(mu_);
      holdsHeldBack_ = back;
    }
    cv_.notify_all();
  }

  // Whether installRule waits for the test's answer now.
  bool promptOpen() const { return locked(promptOpen_); }
  // Whether a prompt closed by its cancel has not yet returned: its call
  // waits for endClosedPrompt, as the end of a prompt's killed process takes
  // a moment to reach the worker.
  bool promptClosing() const { return locked(promptClosing_); }
  void endClosedPrompt() {
    {
      std::lock_guard lk(mu_);
      closedPromptEnded_ = true;
    }
    cv_.notify_all();
  }
  // How many holdAwake calls wait for the test now.
  int holdsWaiting() const { return locked(holdsWaiting_); }
  // How often installRule was called.
  int prompts() const { return locked(prompts_); }
  // Answers the prompt, the open one or else the next: the password given
  // (closed-lid mode is granted from then on, as the Mac's sudo rule is), or
  // the failure the user reads.
  void answerPrompt(halvo::Result<std::string> answer) {
    {
      std::lock_guard lk(mu_);
      if (answer) access_ = {LidAccess::Granted, {}};
      answer_ = std::move(answer);
      promptOpen_ = false;
    }
    cv_.notify_all();
  }

  // Ends the newest helper. A clean end enables sleep again on its way out,
  // as a helper does; one with an error leaves the setting as it was.
  void endHelper(HelperEnd end) {
    std::shared_ptr<FakeHelper> h;
    {
      std::lock_guard lk(mu_);
      h = helpers_.empty() ? nullptr : helpers_.back();
    }
    if (!h || h->ended()) return;
    if (!end.error) setSleepDisabled(false);
    h->end(std::move(end));
  }

  // ---- what the test reads ----

  // Holds placed and not yet released.
  std::size_t holds() const { return locked(liveHolds_).size(); }
  // How many holds were placed in all.
  int holdsPlaced() const { return locked(lastHold_); }
  // What the newest live hold does to the display; none without one.
  std::optional<DisplayChoice> heldDisplay() const {
    std::lock_guard lk(mu_);
    if (liveHolds_.empty()) return std::nullopt;
    return liveHolds_.rbegin()->second;
  }
  // Whether a helper runs: started and not yet ended.
  bool helperRuns() const {
    std::lock_guard lk(mu_);
    return helperRunsLocked();
  }
  // How many watches follow the machine's changes.
  std::size_t watches() const { return locked(listeners_).size(); }
  // How often the charge and the heat were read.
  int chargeReads() const { return locked(chargeReads_); }
  int heatReads() const { return locked(heatReads_); }
  // Calls that wait for the test now: an open prompt, helpers' wait().
  std::size_t waiting() const {
    std::lock_guard lk(mu_);
    std::size_t n = (promptOpen_ || promptClosing_ ? 1 : 0) + static_cast<std::size_t>(holdsWaiting_);
    for (const auto& h : helpers_) n += h->blocked() ? 1 : 0;
    return n;
  }

  // ---- Power ----

  halvo::Result<Release> holdAwake(DisplayChoice display) override {
    std::unique_lock lk(mu_);
    if (holdsHeldBack_) {
      holdsWaiting_++;
      cv_.wait(lk, [&] { return !holdsHeldBack_; });
      holdsWaiting_--;
    }
    if (holdFailure_) return halvo::fail(*holdFailure_);
    int id = ++lastHold_;
    liveHolds_.emplace(id, display);
    auto once = std::make_shared<std::once_flag>();
    return Release([this, id, once] {
      std::call_once(*once, [&] {
        std::lock_guard lk(mu_);
        liveHolds_.erase(id);
      });
    });
  }
  LidState lid() override { return locked(lid_); }
  Charge charge() override {
    std::lock_guard lk(mu_);
    chargeReads_++;
    return charge_;
  }
  ChargeNews chargeNews() const override { return news_; }
  HeatLook heat() override {
    std::lock_guard lk(mu_);
    heatReads_++;
    return heat_;
  }
  bool sleepDisabled() override { return locked(sleepDisabled_); }
  Machine machine() const override { return machine_; }
  LidAccessAnswer lidAccess() override { return locked(access_); }
  // A cancel closes the prompt at once (nothing is granted, whatever the
  // test answers later); the call then returns once the test ends it. A
  // prompt cancelled before it opens never opens.
  halvo::Result<std::string> installRule(const halvo::CancelToken& cancel) override {
    if (cancel.cancelled()) return halvo::fail(halvo::Error("the prompt was cancelled before it opened"));
    // Subscribed before the lock is taken: a cancel that has fired meanwhile calls at once.
    auto woken = cancel.done().onFire([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    prompts_++;
    promptOpen_ = !answer_;
    cv_.wait(lk, [&] { return answer_.has_value() || cancel.cancelled(); });
    if (!answer_) {
      promptOpen_ = false;
      promptClosing_ = true;
      cv_.wait(lk, [&] { return closedPromptEnded_; });
      promptClosing_ = false;
      closedPromptEnded_ = false;
      return halvo::fail(halvo::Error("the prompt was closed"));
    }
    auto answer = std::move(*answer_);
    answer_.reset();
    return answer;
  }
  halvo::Result<std::shared_ptr<Helper>> startHelper(const std::string&, const std::string&) override {
    auto h = std::make_shared<FakeHelper>();
    {
      std::lock_guard lk(mu_);
      if (helperFailure_) return halvo::fail(*helperFailure_);
      helpers_.push_back(h);
    }
    // It disables sleep, and with the lid closed has given the setting back
    // before anyone looks: it holds the machine either way.
    change([&] { sleepDisabled_ = !lid_.closed; });
    return std::shared_ptr<Helper>(h);
  }
  halvo::Result<void> enableSleep() override {
    {
      std::lock_guard lk(mu_);
      if (enableFailure_) return halvo::fail(*enableFailure_);
    }
    setSleepDisabled(false);
    return {};
  }
  bool followChanges(std::function<void()> changed, halvo::Signal stop) override {
    std::lock_guard lk(mu_);
    listeners_.push_back({std::move(changed), std::move(stop)});
    return true;
  }

 private:
  struct Listener {
    std::function<void()> changed;
    halvo::Signal stop;
  };

  // A copy of a field, read under the lock.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard lk(mu_);
    return field;
  }

  bool helperRunsLocked() const { return !helpers_.empty() && !helpers_.back()->ended(); }

  // Changes the machine and tells the watches, outside the lock.
  void change(const std::function<void()>& fn) {
    std::vector<Listener> tell;
    {
      std::lock_guard lk(mu_);
      fn();
      tell = listeners_;
    }
    for (const auto& l : tell)
      if (!l.stop.fired()) l.changed();
  }

  const Machine machine_;
  const ChargeNews news_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  LidState lid_{true, false};
  bool sleepDisabled_ = false;
  Charge charge_;
  HeatLook heat_;
  int chargeReads_ = 0;
  int heatReads_ = 0;
  LidAccessAnswer access_{LidAccess::Asks, {}};
  std::optional<halvo::Error> holdFailure_, helperFailure_, enableFailure_;
  bool promptOpen_ = false;
  bool promptClosing_ = false;
  bool closedPromptEnded_ = false;
  bool holdsHeldBack_ = false;
  int holdsWaiting_ = 0;
  int prompts_ = 0;
  std::optional<halvo::Result<std::string>> answer_;
  int lastHold_ = 0;
  std::map<int, DisplayChoice> liveHolds_;
  std::vector<std::shared_ptr<FakeHelper>> helpers_;
  std::vector<Listener> listeners_;
};

}  // namespace zuvo::testing
