#pragma once
// The app's copy of the worker's status and the four requests it sends. Its
// keys and the names of its phases, modes and other named values are the
// contract's (zuvo/contract). A status reads tolerantly: a key that is absent
// or null takes its blank value and unknown keys are ignored, but a key of the
// wrong type fails the whole record, so a worker that says something else is
// never half-understood. A named value ("phase", "mode", "machine",
// "lidAccess") that is a string but none of its names reads as blank, as it
// does when absent: a newer worker may add names, and its status stays usable.
// A blank phase or mode is None; a blank machine, lidAccess, batteryFloor,
// battery or onBattery is what an older worker, which did not write them,
// meant: a Mac, the default floor, no battery, on mains power; and without
// holds, it has none.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <optional>

#include "zuvo/contract/status_contract.hpp"

namespace zuvo::app {

// The enums of the status record, each enumerator the same value as the
// contract's, so that one converts to the other by a cast. Views read them by
// the name Status: the panel compares a mode as Status.Mode.Open.
namespace status_enums {
Q_NAMESPACE
QML_NAMED_ELEMENT(Status)
// Phase and Mode share names (Open, Closed, None): only Status.Mode.Open, never
// a bare Status.Open that could be either.
Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

// Where the switch is and what it is doing. None: no status yet, or a phase
// this app does not know.
enum class Phase {
  None = -1,
  Awake = int(contract::Phase::Awake),
  Starting = int(contract::Phase::Starting),
  Closed = int(contract::Phase::Closed),
  Open = int(contract::Phase::Open),
  Stopping = int(contract::Phase::Stopping),
  Off = int(contract::Phase::Off),
  NoLid = int(contract::Phase::NoLid),
};
Q_ENUM_NS(Phase)
// Awake while the lid is open only, or even with it closed. None: no status
// yet, or a mode this app does not know.
enum class Mode { None = -1, Open = int(contract::Mode::Open), Closed = int(contract::Mode::Closed) };
Q_ENUM_NS(Mode)
// The machine the worker keeps awake: a Mac (or the simulated one), or a Linux
// machine through logind. A worker that does not say means a Mac.
enum class Machine { Mac = int(contract::Machine::Mac), Linux = int(contract::Machine::Linux) };
Q_ENUM_NS(Machine)
// What keeping the machine awake with its lid closed needs before it starts:
// nothing, a password the system asks for, or it is not allowed at all. A
// worker that does not say means Granted when its rule is installed, else Asks.
enum class LidAccess {
  Granted = int(contract::LidAccess::Granted),
  Asks = int(contract::LidAccess::Asks),
  Refused = int(contract::LidAccess::Refused),
};
Q_ENUM_NS(LidAccess)

}  // namespace status_enums

// One hold the worker keeps beside the switch: something (a command, or
// processes) that keeps the machine awake while it lasts. `kind` is "command"
// or "process"; `since` is the time of day it was taken, as the worker writes it.
class Hold {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString kind MEMBER kind)
  Q_PROPERTY(QString description MEMBER description)
  Q_PROPERTY(bool display MEMBER display)
  Q_PROPERTY(QString since MEMBER since)

 public:
  // The contract's names of the kinds.
  static constexpr const char* kCommand = contract::wireName(contract::HoldKind::Command).data();
  static constexpr const char* kProcess = contract::wireName(contract::HoldKind::Process).data();

  QString id;
  QString kind;
  QString description;
  bool display = false;
  QString since;

  // Read as a status is: absent or null keys are blank, the wrong type fails.
  static std::expected<Hold, QString> fromJson(const QJsonValue& value);
  // Every key, every time: the payload of the worker's hold request as well.
  QJsonObject toJson() const;
  bool operator==(const Hold&) const = default;
};

size_t qHash(const Hold& hold, size_t seed = 0);

class Status {
  Q_GADGET
  Q_PROPERTY(bool on MEMBER on)
  Q_PROPERTY(zuvo::app::status_enums::Phase phase MEMBER phase)
  Q_PROPERTY(zuvo::app::status_enums::Mode mode MEMBER mode)
  Q_PROPERTY(bool display MEMBER display)
  Q_PROPERTY(qint64 minutes MEMBER minutes)
  Q_PROPERTY(QString until MEMBER until)
  Q_PROPERTY(bool lidClosed MEMBER lidClosed)
  Q_PROPERTY(bool sleepDisabled MEMBER sleepDisabled)
  Q_PROPERTY(bool hasLid MEMBER hasLid)
  Q_PROPERTY(bool ruleInstalled MEMBER ruleInstalled)
  Q_PROPERTY(QString since MEMBER since)
  Q_PROPERTY(QString problem MEMBER problem)
  Q_PROPERTY(bool remember MEMBER remember)
  Q_PROPERTY(zuvo::app::status_enums::Machine machine MEMBER machine)
  Q_PROPERTY(zuvo::app::status_enums::LidAccess lidAccess MEMBER lidAccess)
  Q_PROPERTY(qint64 batteryFloor MEMBER batteryFloor)
  Q_PROPERTY(qint64 battery MEMBER battery)
  Q_PROPERTY(bool onBattery MEMBER onBattery)

 public:
  using Phase = status_enums::Phase;
  using Mode = status_enums::Mode;
  using Machine = status_enums::Machine;
  using LidAccess = status_enums::LidAccess;

  bool on = false;
  Phase phase = Phase::None;
  Mode mode = Mode::None;
  bool display = false;
  qint64 minutes = 0;
  QString until;
  bool lidClosed = false;
  bool sleepDisabled = false;
  bool hasLid = false;
  bool ruleInstalled = false;
  QString since;
  QString problem;
  bool remember = false;
  Machine machine = Machine::Mac;
  LidAccess lidAccess = LidAccess::Asks;
  // The charge in percent at or below which keep-awake ends on battery; 0:
  // never.
  qint64 batteryFloor = contract::kDefaultBatteryFloor;
  // The charge in percent; -1 where the machine has no battery.
  qint64 battery = -1;
  bool onBattery = false;
  // In the order they were taken; none from an older worker, which has none.
  QList<Hold> holds;

  static std::expected<Status, QString> fromJson(const QJsonValue& value);
  // Every key of the contract, every time.
  QJsonValue toJson() const;
  bool operator==(const Status&) const = default;
};

size_t qHash(const Status& status, size_t seed = 0);


// Changes nothing: the reply is the worker's status as it stands.
struct StatusRequest {
  static constexpr const char* name = "status";
  using Reply = Status;
  QJsonValue toJson() const;
};

struct TurnOnRequest {
  static constexpr const char* name = "turnOn";
  using Reply = Status;
  QJsonValue toJson() const;
};

struct TurnOffRequest {
  static constexpr const char* name = "turnOff";
  using Reply = Status;
  QJsonValue toJson() const;
};

struct SetOptionsRequest {
  static constexpr const char* name = "setOptions";
  using Reply = Status;
  Status::Mode mode = Status::Mode::None;
  bool display = false;
  qint64 minutes = 0;
  // Written only when set: a request without it leaves the worker's floor as
  // it is.
  std::optional<qint64> batteryFloor;
  QJsonValue toJson() const;
};

struct RememberRequest {
  static constexpr const char* name = "remember";
  using Reply = Status;
  bool on = false;
  QJsonValue toJson() const;
};

}  // namespace zuvo::app
