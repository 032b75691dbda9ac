#pragma once
// The keep-awake controller: one per worker process. It owns the published
// status, the hold, the holds taken beside the switch, the timer, the
// closed-lid start task and the helper, and reaches the machine only through
// a Power and the helper's flag file.
//
// Every change of state takes a turn of one serial executor: requests that
// change it (turnOn, turnOff, setOptions, remember, hold, release) in the order they arrived,
// and the controller's own events (the timer, the start task's end, the
// helper's end, the lid watch's look) when they come. A turn works on a copy of
// the status with `mu_` held and without the state's mutex, so what it asks of
// the machine (a hold, a helper, a tool, a bus call) keeps no read waiting; it
// then publishes the copy in one short change. Only turns change the status,
// and only turns take `mu_` (and promptToken, for a moment), which guards
// keepAwake_, helper_, display_, release_ and what it holds, prompt_, the
// timer's and the guard's alarms and counts; the `...Locked` functions run in
// a turn.
//
// The guard turns the switch off, through the normal turn-off, and ends
// every hold on battery at or below the status's batteryFloor; in closed-lid
// mode with the lid closed it turns the switch off once the machine is hot on
// two looks in a row, a minute apart.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/timekeeper.hpp"
#include "halvo/worker/state.hpp"
#include "halvo/worker/worker.hpp"
#include "zuvo/worker/helper_flag.hpp"
#include "zuvo/worker/power.hpp"
#include "zuvo/worker/requests.hpp"
#include "zuvo/worker/serial_executor.hpp"
#include "zuvo/worker/status.hpp"
#include "zuvo/worker/texts.hpp"

namespace zuvo {

// What keeps the machine awake and what is still under way, as one value. The
// switch and the mode in the status follow it: off in Off, OffStartAbandoned
// and Stopping; mode "open" in Open, OpenStartAbandoned and HandingOver; mode
// "closed" in Starting, StartingFromOpen and Closed. controller.cpp opens with
// the table of how events move it.
enum class KeepAwake {
  Off,                // nothing runs
  Open,               // the hold keeps the machine awake
  Starting,           // the start task runs (it may wait for the user's password)
  StartingFromOpen,   // as Starting, changed over from Open: that hold stays, and a failed start goes back to Open
  Closed,             // the helper runs; the hold keeps idle sleep off
  Stopping,           // the helper was told to stop and has not ended yet
  HandingOver,        // as Open, while the helper that was told to hand over has not ended yet
  OffStartAbandoned,  // as Off, while a start task that will start nothing still runs
  OpenStartAbandoned, // as Open, while a start task that will start nothing still runs
};

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  struct Files {
    std::string flag;      // the helper's flag file
    std::string settings;  // the settings file
  };

  // The controller's tasks (the start task, the helper's waiting task, the
  // lid watch, the task that takes the requests' turns) are started through startTask.
  static std::shared_ptr<Controller> create(std::shared_ptr<halvo::Worker> w, Files files,
                                            std::shared_ptr<Power> power, std::shared_ptr<halvo::Timekeeper> clock,
                                            halvo::TaskStarter startTask);

  // Whether the switch goes on again as the worker starts.
  enum class AtStart { StayOff, TurnOn };
  // Makes the published state from the first status, whose display choice
  // also becomes the hold's. With TurnOn the switch goes on again, without a
  // timer; a failure to turn on becomes the status's problem.
  // `savedMode` is the mode the settings file holds: on a machine that shows
  // no lid (or none yet: on Linux UPower may start later) the status is in
  // mode "open", while the file keeps the mode chosen until one is chosen here
  // or a lid appears.
  halvo::State<Status>& begin(Status first, AtStart atStart, std::string savedMode);
  halvo::State<Status>& state() { return *state_; }
  // Registers "status", "turnOn", "turnOff", "setOptions", "remember", "hold"
  // and "release", in that order; all but "status" are admitted, to take
  // their turns in the order they arrive. A request cancelled before its turn answers cancelled
  // and changes nothing.
  void registerHandlers();
  // Starts the lid watch, until stop fires: at each change the machine tells
  // of, or once a second on a machine that tells of none.
  void startWatch(halvo::Signal stop);
  // Ends the hold and closes the password prompt on the worker's way out; the
  // helper and the flag file are left alone.
  void shutdown();

 private:
  Controller(std::shared_ptr<halvo::Worker> w, Files files, std::shared_ptr<Power> power,
             std::shared_ptr<halvo::Timekeeper> clock, halvo::TaskStarter startTask);

  // A turn: `change` acts on a copy of the status, which is then published
  // and returned. The copy holds the switch's own mode, which the published
  // status shows only while the switch is on or no hold exists. Only from
  // inside the executor (turns_->run or a submitted job).
  Status inTurn(const std::function<void(Status&)>& change);
  // inTurn in a turn of its own, once the turns before it are done: for the
  // controller's own tasks, never from inside a turn.
  void changeInTurn(const std::function<void(Status&)>& change);
  // Registers a request that changes the state: admitted as it arrives, and
  // changed in its turn.
  template <class Req>
  void admitChange(std::string name, std::function<halvo::Result<void>(Controller&, Status&, const Req&)> change);
  // Queues a request's change for its turn; its reply is the status as the
  // change left it (published even when it failed), or the failure.
  void queueChange(const halvo::CancelToken& token, std::function<halvo::Result<void>(Status&)> change,
                   halvo::Reply reply);

  // The handlers; all run in a turn.
  halvo::Result<void> turnOn(Status& st);
  halvo::Result<void> turnOff(Status& st);
  halvo::Result<void> setOptions(Status& st, const Options& o);
  halvo::Result<void> remember(Status& st, const Remember& r);
  halvo::Result<void> hold(Status& st, const Hold& h);
  halvo::Result<void> release(Status& st, const ReleaseHold& r);

  // The two ways of turnOn, by the mode.
  halvo::Result<void> turnOnOpen(Status& st);
  halvo::Result<void> turnOnClosed(Status& st);

  // The three parts of setOptions.
  void changeDisplayLocked(bool on, bool keepOn);
  halvo::Result<void> changeModeLocked(Status& st, const std::string& mode);
  void changeMinutes(Status& st, std::int64_t minutes);

  void armTimer(Status& st);
  void stopTimer(Status& st);
  void timerRanOut(std::int64_t generation);

  // The battery and heat guard.
  halvo::Result<void> chargeAllowsLocked(Status& st);
  void armLooks();
  void stopLooks();
  void lookAgain(std::int64_t generation);
  void countHeatLocked(const Status& st, const std::optional<HeatLook>& look);
  void guardLocked(Status& st);
  void turnedOffByGuardLocked(Status& st, std::string problem);
  void endHoldsLocked(Status& st);
  Status published();
  void save(const Status& st);

  // The machine's one hold serves the switch and the holds together. The
  // switch's transitions place theirs (setHoldLocked, a new hold each time)
  // and drop it (dropHoldLocked); the holds say what they need
  // (holdsNeedLocked). fitHoldLocked makes the hold what both need now, and
  // replaces it only when that changed.
  halvo::Result<void> setHoldLocked();
  void dropHoldLocked();
  halvo::Result<void> fitHoldLocked();
  DisplayChoice displayNeededLocked() const;
  halvo::Result<void> placeHoldLocked(DisplayChoice display);
  void endHoldLocked();
  static std::optional<DisplayChoice> holdsNeed(const std::vector<Hold>& holds);

  // The transitions of keepAwake_, one per event (the table in controller.cpp).
  // Those that may fail change nothing when they do; those that return bool
  // say whether the settings changed.
  void turnedOnOpenLocked();
  halvo::Result<void> turnedOnClosedLocked(Status& st);
  void turnedOffLocked();
  halvo::Result<void> changeToOpenLocked(Status& st);
  halvo::Result<void> changeToClosedLocked(Status& st);
  halvo::Result<void> startClosedLocked(Status& st, KeepAwake starting);
  bool startAbandonedLocked();  // true when the start was abandoned
  void helperStartedLocked(std::shared_ptr<Helper> helper);
  void helperHoldsLocked(Status& st, const std::shared_ptr<Helper>& helper);
  bool startFailedLocked(Status& st, const std::string& message);
  bool helperEndedLocked(Status& st, const HelperEnd& end, const std::string& restoreProblem);
  bool helperRegisteredLocked() const;
  bool promptClosedLocked(bool& askAgain);
  void removeFlagLocked();

  // The start task and the helper's waiting task.
  void start();
  halvo::CancelToken promptToken();
  halvo::Result<void> askLidAccess(LidAccessAnswer& answer, const halvo::CancelToken& closed);
  void leaveRepairAtLogin(const std::string& program);
  void waitForHelper(std::shared_ptr<Helper> helper);
  std::string enableSleepAfter(const HelperEnd& end);

  void watch(halvo::Signal stop);
  void lookAtMachine();

  std::string now() const;
  // Starts a task of the controller's; throws when none can start, as
  // halvo::startTaskOrThrow does.
  void launch(std::function<void()> fn);

  std::shared_ptr<halvo::Worker> w_;
  std::shared_ptr<halvo::State<Status>> state_;
  const Files files_;
  const std::shared_ptr<Power> power_;
  const WorkerTexts& texts_;  // in the words of power_'s machine
  const std::shared_ptr<halvo::Timekeeper> clock_;
  const halvo::TaskStarter startTask_;
  const std::shared_ptr<SerialExecutor> turns_;

  std::mutex mu_;  // held for each whole turn
  std::unique_ptr<halvo::Alarm> timer_;
  std::int64_t timerGen_ = 0;
  // The guard's looks while on, a minute apart: the charge where the machine
  // does not tell of it, and the heat in closed-lid mode with the lid closed.
  std::unique_ptr<halvo::Alarm> looks_;
  std::int64_t looksGen_ = 0;
  int hotLooks_ = 0;               // Hot looks in a row
  std::string hotFigures_;         // what they saw, for the log

  const HelperFlag flag_;

  KeepAwake keepAwake_ = KeepAwake::Off;
  std::shared_ptr<Helper> helper_;  // in Closed, Stopping and HandingOver
  bool display_ = false;    // the switch's display choice
  Release release_;         // the machine's hold, if any
  DisplayChoice heldDisplay_ = DisplayChoice::MaySleep;  // what release_'s hold does
  bool switchHolds_ = false;  // the switch's transitions want the hold
  std::optional<DisplayChoice> holdsNeed_;  // none without holds, else the display they ask for
  // The switch's own mode while the status shows mode "open" for holds.
  std::optional<std::string> ownMode_;
  std::optional<std::string> keptMode_;  // the file's mode while the status cannot show it (begin)
  // The start task's password prompt: cancelled to close it (turnOff,
  // shutdown), and replaced by a fresh one when a start wants it again.
  halvo::CancelSource prompt_;
};

}  // namespace zuvo
