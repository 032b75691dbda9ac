#include "zuvo/app/panel_description.hpp"

namespace zuvo::app {

QString howLong(const Status& status) {
  if (!status.until.isEmpty()) return QStringLiteral("On until ") + status.until + QStringLiteral(".");
  return QStringLiteral("On since ") + status.since + QStringLiteral(".");
}

namespace {

QString describeAwake(const Status& status) {
  const QString lid = status.hasLid
                          ? QStringLiteral("The Mac stays awake while the lid is open, and sleeps as usual when it is closed. ")
                          : QStringLiteral("The Mac stays awake. ");
  const QString display =
      status.display ? QStringLiteral("The display stays on.") : QStringLiteral("The display turns off as usual.");
  return lid + display + QStringLiteral(" ") + howLong(status);
}

QString describeOff(const Status& status) {
  if (status.mode == QLatin1String("closed"))
    return QStringLiteral("The Mac sleeps as usual. Turned on, it stays awake even after the lid is closed.");
  return QStringLiteral(
      "The Mac sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is closed.");
}

}  // namespace

QString describe(const Status& status) {
  const QString& phase = status.phase;
  if (phase == QLatin1String("nolid")) return QStringLiteral("This Mac has no lid. Turn the switch on to keep it awake.");
  if (phase == QLatin1String("awake")) return describeAwake(status);
  if (phase == QLatin1String("starting"))
    return QStringLiteral(
        "Waiting for an administrator's password. It is asked for once, the first time the Mac is kept awake with its "
        "lid closed.");
  if (phase == QLatin1String("open"))
    return QStringLiteral("Sleep is off until the lid closes, and the Mac stays awake once it is closed. ") +
           howLong(status) + QStringLiteral(" A MacBook that is awake in a bag can get hot.");
  if (phase == QLatin1String("closed"))
    return QStringLiteral("The lid is closed and the Mac is awake. Turning this off puts the Mac to sleep. ") +
           howLong(status);
  if (phase == QLatin1String("stopping")) return QStringLiteral("Turning off.");
  if (phase != QLatin1String("off")) return QStringLiteral("Starting the worker.");
  return describeOff(status);
}

}  // namespace zuvo::app
