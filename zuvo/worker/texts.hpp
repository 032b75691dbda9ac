#pragma once
// Every sentence the worker writes for the user to read (a refusal's text or a
// status's problem), one table per machine, so that all the sentences of one
// machine read together. On a Mac they speak of "this Mac"; on Linux of "this
// computer". A form with "{}" has that blank filled: with the cause's text, or
// with what its field says.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "halvo/base/failures.hpp"
#include "zuvo/worker/machine.hpp"

namespace zuvo {

struct WorkerTexts {
  // Refusals of requests.
  std::string_view noLid;              // closed-lid mode asked of a machine without a lid
  std::string_view stillTurningOff;    // turned on while the helper still ends
  std::string_view stillChangingOver;  // changed to closed-lid mode while the helper still ends
  std::string_view noSuchMode;         // {}: the mode asked for, quoted
  std::string_view timerTooLong;       // {}: the longest timer, in hours
  std::string_view noSuchFloor;        // a battery floor that is none of the choices
  std::string_view holdIdLength;       // {}: the most bytes a hold's id may have
  std::string_view noSuchHoldKind;     // {}: the kind asked for, quoted
  std::string_view settingsNotSaved;   // {}: the cause
  std::string_view flagFileNotMade;    // {}: the cause

  // Keeping awake and closed-lid mode's start.
  std::string_view couldNotKeepAwake;     // {}: the cause
  std::string_view workerNotFound;        // {}: the cause
  std::string_view helperNotStarted;      // {}: the cause
  std::string_view sleepNotEnabledAgain;  // {}: the last line of the cause

  // A helper's end.
  std::string_view sleepNotDisabled;  // {}: the last line the helper wrote
  std::string_view helperSaid;        // {}: the last line the helper wrote
  std::string_view helperExited;      // {}: how it exited
  std::string_view helperStopped;     // it ended cleanly by itself
  std::string_view sleepNotOrdered;   // {}: why the sleep at turn-off was refused

  // Access to closed-lid mode. Empty where the machine has no such case.
  std::string_view passwordNotGiven;  // the user did not authenticate
  std::string_view ruleNotWritten;    // Mac: {}: the last line of the cause
  std::string_view lidRefused;        // Linux: polkit does not allow it
  std::string_view noPolkit;          // Linux: polkit cannot be asked

  // The battery and heat guard.
  std::string_view belowFloor;       // turnOn refused: {} the charge, {} the floor, in percent
  std::string_view offAtFloor;       // turned off on battery: {} the charge in percent
  std::string_view offWhenHot;       // turned off in closed-lid mode with the lid closed

  // What keeps the machine awake, lost meanwhile. Empty where nothing can be.
  std::string_view lockLost;  // Linux: logind let go of a lock, not taken again yet
};

// The table of a machine.
const WorkerTexts& workerTexts(Machine machine);

// Every field of the tables, named, for whoever walks them.
struct TextField {
  std::string_view name;
  std::string_view WorkerTexts::*field;
};
std::span<const TextField> workerTextFields();

// A form with its blanks filled, in order.
template <class... Blanks>
std::string fillIn(std::string_view form, const Blanks&... blanks) {
  return fmt::format(fmt::runtime(form), blanks...);
}
// The failure whose text is a sentence of the table, wrapping the failures
// behind it, which stay testable through it.
halvo::Error sentence(std::string_view text, std::vector<halvo::Error> causes = {});
// The failure whose text is a form filled with the cause's text, wrapping it.
halvo::Error sentenceOf(std::string_view form, const halvo::Error& cause);

}  // namespace zuvo
