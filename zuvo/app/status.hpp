#pragma once
// The app's copy of the worker's status and the four requests it sends. A
// status reads tolerantly: a key that is absent or null takes its blank value
// and unknown keys are ignored, but a key of the wrong type fails the whole
// record, so a worker that says something else is never half-understood.
// The same holds for a named value ("machine", "lidAccess") that is none of
// its names; a blank one is what an older worker, which did not write it, meant.

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <expected>

namespace zuvo::app {

class Status {
  Q_GADGET
  Q_PROPERTY(bool on MEMBER on)
  Q_PROPERTY(QString phase MEMBER phase)
  Q_PROPERTY(QString mode MEMBER mode)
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
  Q_PROPERTY(Machine machine MEMBER machine)
  Q_PROPERTY(LidAccess lidAccess MEMBER lidAccess)

 public:
  // The machine the worker keeps awake: a Mac (or the simulated one), or a
  // Linux machine through logind. A worker that does not say means a Mac.
  enum class Machine { Mac, Linux };
  Q_ENUM(Machine)
  // What keeping the machine awake with its lid closed needs before it starts:
  // nothing, a password the system asks for, or it is not allowed at all. A
  // worker that does not say means Granted when its rule is installed, else Asks.
  enum class LidAccess { Granted, Asks, Refused };
  Q_ENUM(LidAccess)

  bool on = false;
  QString phase;
  QString mode;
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

  static std::expected<Status, QString> fromJson(const QJsonValue& value);
  // All fifteen keys, every time.
  QJsonValue toJson() const;
  bool operator==(const Status&) const = default;
};

size_t qHash(const Status& status, size_t seed = 0);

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
  QString mode;
  bool display = false;
  qint64 minutes = 0;
  QJsonValue toJson() const;
};

struct RememberRequest {
  static constexpr const char* name = "remember";
  using Reply = Status;
  bool on = false;
  QJsonValue toJson() const;
};

}  // namespace zuvo::app
