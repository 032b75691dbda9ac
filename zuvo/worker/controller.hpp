#pragma once
// The keep-awake controller: one per worker process. It owns the published
// status, the hold, the timer, the closed-lid start task and the helper.
//
// Lock order: the state's mutex first, then `mu_`; nothing takes the state's
// mutex while holding `mu_`. Every change to the status happens under the
// state's mutex (in a request handler or a state change() call); `starting_`,
// `switching_`, `handingOver_`, `helper_`, `display_` and `release_` change
// only under `mu_`; `timer_` and `timerGen_` only under the state's mutex.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "halvo/base/concurrency.hpp"
#include "halvo/worker/state.hpp"
#include "halvo/worker/worker.hpp"
#include "zuvo/worker/mac/helper_process.hpp"
#include "zuvo/worker/mac/hold.hpp"
#include "zuvo/worker/requests.hpp"
#include "zuvo/worker/mac/rule.hpp"
#include "zuvo/worker/settings.hpp"
#include "zuvo/worker/status.hpp"

namespace zuvo {

// What tests may replace in a controller; the defaults are what the worker runs with.
struct ControllerSeams {
  halvo::Duration minute = std::chrono::minutes(1);  // one minute of the timer
  // Runs a fired timer's callback: a test may hold it back or learn when it is done.
  std::function<void(const std::function<void()>& callback)> aroundTimer;
  UserLookup lookupUser = currentUser;  // the account a new sudo rule is for
};

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  using Seams = ControllerSeams;

  static std::shared_ptr<Controller> create(std::shared_ptr<halvo::Worker> w, std::string flagFile,
                                            std::string settingsFile, Seams seams = {});

  // Makes the published state from the first status.
  halvo::State<Status>& attach(Status first);
  halvo::State<Status>& state() { return *state_; }
  // Whether a hold started from now on also keeps the display on.
  void setDisplay(bool keepOn);
  // Registers "status", "turnOn", "turnOff", "setOptions" and "remember", in that order.
  void registerHandlers();
  // Starts the lid watch, once a second until stop fires.
  void startWatch(halvo::Signal stop);
  // Ends the hold on the worker's way out; the helper and the flag file are left alone.
  void shutdown();

  // The handlers and what they share; all run with the state's mutex held.
  halvo::Result<void> turnOn(Status& st);
  halvo::Result<void> turnOff(Status& st);
  halvo::Result<void> setOptions(Status& st, const Options& o);
  halvo::Result<void> remember(Status& st, const Remember& r);
  void armTimer(Status& st);
  void stopTimer(Status& st);
  void save(const Status& st);

  const std::string& flagFile() const { return flag_; }
  const std::string& settingsFile() const { return settings_; }

 private:
  Controller(std::shared_ptr<halvo::Worker> w, std::string flagFile, std::string settingsFile, Seams seams);

  halvo::Result<void> setHoldLocked();
  void dropHoldLocked();
  halvo::Result<void> startClosedLocked(Status& st);
  void start();
  void fail(const std::string& message);
  void waitForHelper(std::shared_ptr<HelperProcess> helper);
  void watch(halvo::Signal stop);
  void timerRanOut(std::int64_t generation);

  std::shared_ptr<halvo::Worker> w_;
  std::shared_ptr<halvo::State<Status>> state_;
  const std::string flag_;
  const std::string settings_;
  const Seams seams_;

  // Under the state's mutex.
  std::unique_ptr<halvo::Timer> timer_;
  std::int64_t timerGen_ = 0;

  std::mutex mu_;
  bool starting_ = false;
  bool switching_ = false;
  bool handingOver_ = false;
  std::shared_ptr<HelperProcess> helper_;
  bool display_ = false;
  Release release_;
};

}  // namespace zuvo
