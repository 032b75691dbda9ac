#pragma once
// What the keep-awake logic asks of the machine it runs on: holding off idle
// sleep, reading the lid and the sleep setting, whether closed-lid mode may run
// without asking (the Mac's one-time sudo rule, polkit's answer on Linux), and
// the helper that keeps sleep disabled while the lid is open. The Mac's answers
// live in mac/, Linux's in linux/; the controller knows only this interface.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"
#include "zuvo/worker/machine.hpp"

namespace zuvo {

enum class DisplayChoice { MaySleep, KeepOn };

// Ends a hold. Copies share one body, which runs at most once however often and
// from however many tasks it is called.
using Release = std::function<void()>;

struct LidState {
  bool hasLid = false;
  bool closed = false;
  bool operator==(const LidState&) const = default;
};

// Where the machine draws its power from. A UPS is power from outside, as
// the mains are: only Battery counts as running on battery.
enum class PowerSource { Mains, Battery, Ups };

// The power source and the battery's charge in percent, -1 where there is no
// battery.
struct Charge {
  PowerSource source = PowerSource::Mains;
  int battery = -1;
  bool operator==(const Charge&) const = default;
};

// How hot the machine runs, by its own measure: Hot near where it slows itself
// down or shuts off (the Mac: its CPU held at half speed or less; Linux: a
// thermal zone within 5 °C of its lowest hot or critical trip point).
enum class Heat { Normal, Hot };

// One look at the heat, with the figures it was judged on for the log ("" on
// a machine that tells nothing).
struct HeatLook {
  Heat heat = Heat::Normal;
  std::string figures;
};

// How the keep-awake logic learns of the charge: Told, through followChanges
// (charge() then answers from what the machine said, and is read at every
// change), or Looked: charge() runs a tool, read at turn-on and once a minute
// while on.
enum class ChargeNews { Told, Looked };

// What closed-lid mode needs before it can start: nothing (Granted), the
// user's password the first time (Asks), or it is not allowed on this machine
// at all (Refused); the status's named value "lidAccess".
using LidAccess = contract::LidAccess;

struct LidAccessAnswer {
  LidAccess access = LidAccess::Asks;
  // For Refused: the sentence the user reads, wrapping what could not be asked
  // when that was the reason.
  std::optional<halvo::Error> refusal;
};

// Whether what the machine took to keep awake (the hold, the helper's lock) is
// all still in hand; Lost while the system has let go of some of it and it is
// not taken again yet.
enum class HoldState { InHand, Lost };

// Whether the sleep that a helper's end orders (the switch turned off while
// the lid is closed) was refused.
enum class SleepAtEnd { NotRefused, Refused };

// How a closed-lid helper ended.
struct HelperEnd {
  std::optional<halvo::Error> error;  // none when it exited cleanly
  // The sentence the user reads if the end was not asked for, or, when the
  // sleep was refused, the sentence that says so.
  std::string problem;
  SleepAtEnd sleep = SleepAtEnd::NotRefused;
};

// A running closed-lid helper.
class Helper {
 public:
  virtual ~Helper() = default;
  // Waits for the helper's end. One caller only.
  virtual HelperEnd wait() = 0;
};

// Power is the machine's side of keeping awake. Its calls may be made from any
// task and may wait for system tools or the bus; the controller makes none of
// them under the state's lock, and the slow ones (installRule, the probes,
// enableSleep) outside its turns.
class Power {
 public:
  virtual ~Power() = default;

  // Holds off idle sleep (and the display's, if asked) until the release runs
  // or the worker ends.
  virtual halvo::Result<Release> holdAwake(DisplayChoice display) = 0;
  // Never fail outwardly: anything unexpected reads as "no".
  virtual LidState lid() = 0;
  virtual bool sleepDisabled() = 0;

  // The machine this Power acts on, which words the worker's sentences.
  virtual Machine machine() const = 0;

  // What closed-lid mode needs now. Never fails outwardly: what cannot be
  // asked reads as Refused, with the sentence that says so.
  virtual LidAccessAnswer lidAccess() = 0;
  // Asks the user for what lidAccess answered Asks for (the Mac writes its
  // sudo rule, Linux asks polkit with its agent's dialog); waits for the user's
  // answer, or for `cancel`. Returns the line for the log; a failure's text is
  // the sentence the user reads. Once `cancel` has fired it returns a failure
  // soon, and an answer the user gives after that installs nothing.
  virtual halvo::Result<std::string> installRule(const halvo::CancelToken& cancel) = 0;

  // Starts the helper that keeps sleep disabled while the flag file says so.
  // `program` is the worker's own executable.
  virtual halvo::Result<std::shared_ptr<Helper>> startHelper(const std::string& program,
                                                             const std::string& flagFile) = 0;
  // Enables sleep again, as a helper that failed may have left it disabled.
  virtual halvo::Result<void> enableSleep() = 0;

  // The power source and the charge. Never fails outwardly: what cannot be
  // read reads as mains power without a battery, so nothing turns off on a
  // guess. May run a quick tool (the Mac's pmset) or answer from what the
  // machine last told of (Linux's UPower, followed through followChanges).
  virtual Charge charge() { return {}; }
  virtual ChargeNews chargeNews() const { return ChargeNews::Looked; }
  // One look at the heat. Never fails outwardly: what cannot be read is
  // Normal. The controller looks a minute apart and acts on two Hot looks in
  // a row.
  virtual HeatLook heat() { return {}; }

  // Where the holds and the helper's lock stand. logind's locks go when logind
  // lets go of them; nothing can take the Mac's away, so nothing is lost there.
  virtual HoldState holdState() { return HoldState::InHand; }

  // Calls `changed`, from a task of its own, whenever the lid, the sleep
  // setting, holdState or the charge may have changed, until stop fires, and
  // returns true. Returns false on a machine that cannot tell of changes; the
  // controller then looks once a second.
  virtual bool followChanges(std::function<void()> changed, halvo::Signal stop) {
    (void)changed;
    (void)stop;
    return false;
  }

  // Run at start-up (and by the worker's -repair run at login) with the
  // profile folder: sleep left disabled by a helper that ended together with
  // an earlier worker is enabled again. Returns the line for the log, if there
  // is one; fails when sleep could not be enabled again, and, wrapping
  // ErrHelperStillRuns(), while something of that helper still runs once
  // `patience` has passed. A machine whose helpers cannot outlive their worker
  // has nothing to do.
  virtual halvo::Result<std::optional<std::string>> mendLeftBehind(const std::string& folder,
                                                                   halvo::Duration patience) {
    (void)folder;
    (void)patience;
    return std::optional<std::string>();
  }

  // Run before a closed-lid helper starts, with the worker's own program:
  // leaves what runs that program with -repair at every login, so that sleep
  // left disabled by a helper that ended together with its worker and the app
  // is enabled again even when zuvo does not open at login. Returns the line
  // for the log when it wrote something. A machine whose helpers cannot
  // outlive their worker (logind's locks end with their descriptors) leaves
  // nothing.
  virtual halvo::Result<std::optional<std::string>> leaveRepairAtLogin(const std::string& program) {
    (void)program;
    return std::optional<std::string>();
  }
};

// What mendLeftBehind's failure wraps while something of an earlier helper
// still runs: that helper enables sleep itself on its way out, and the
// worker's start waits for it to finish the mend.
inline const halvo::Error& ErrHelperStillRuns() {
  static const halvo::Error e("a helper of an earlier worker is still running");
  return e;
}

}  // namespace zuvo
