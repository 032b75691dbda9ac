#pragma once
// The panel's sentences about what the machine is doing now, made from a
// status alone, in the words of the machine the status names (PanelTexts).
// They are shown as they stand, never translated.

#include <QString>
#include <QStringList>

#include "zuvo/app/status.hpp"

namespace zuvo::app {

// "On until 17:30." when the status has a timer's end, else "On since 09:05.".
QString howLong(const Status& status);
// The description line under the controls; the blank status reads
// "Starting the worker.". While the machine is kept awake on battery, it says
// after how long that the battery floor ends it: "Turns off below 10 %.".
QString describe(const Status& status);
// One line for each hold, in their order: "Kept awake while `make -j8` runs."
// for a command (its description in backticks), "Kept awake while process
// 1234 runs." for processes (the description as it is).
QStringList describeHolds(const Status& status);

}  // namespace zuvo::app
