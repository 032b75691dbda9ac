/*
 * Holds the wording the worker shows its users, one complete table per platform, and turns those
 * texts into errors. A caller picks its table by machine through workerTexts, then passes a text
 * to sentence as it stands, or a form with a {} to sentenceOf, which fills in the cause first. A
 * separate list pairs each text's name with its member pointer, so code can walk a table without
 * naming the fields itself. The tables are constants, so the references, views and span handed out
 * stay valid for the whole run.
 */
#include "zuvo/worker/texts.hpp"

#include <iterator>

#include <fmt/format.h>

namespace zuvo {

namespace {

// The forms end in two ways, and a cause must suit the one it fills. After a colon, as in "could
// not be saved: {}.", the form brings the full stop, so the cause is a bare phrase. After a full
// stop, as in "Sleep could not be disabled. {}", the cause is a sentence with its own. An empty
// text marks a message with no wording on this platform.
constexpr WorkerTexts kMac{
    .noLid = "This Mac has no lid, so it can be kept awake only while it is open.",
    .stillTurningOff = "It is still turning off. Try again in a moment.",
    .stillChangingOver = "It is still changing over. Try again in a moment.",
    .noSuchMode = "There is no mode called {}.",
    .timerTooLong = "The timer can be up to {} hours.",
    .noSuchFloor = "The floor can be Never, 5, 10, 20 or 50 %.",
    .holdIdLength = "A hold's id is 1 to {} bytes long.",
    .noSuchHoldKind = "There is no kind of hold called {}.",
    .settingsNotSaved = "The settings could not be saved: {}.",
    .flagFileNotMade = "The flag file could not be made: {}.",
    .couldNotKeepAwake = "The Mac could not be kept awake: {}.",
    .workerNotFound = "The worker could not find itself: {}.",
    .helperNotStarted = "The helper could not be started: {}.",
    .sleepNotEnabledAgain = "Sleep could not be enabled again. {}",
    .sleepNotDisabled = "Sleep could not be disabled. {}",
    .helperSaid = "It stopped. {}",
    .helperExited = "It stopped: {}.",
    .helperStopped = "It stopped by itself.",
    .sleepNotOrdered = "The Mac could not be put to sleep. {}",
    .passwordNotGiven = "The administrator's password was not given.",
    .ruleNotWritten = "The rule for sudo could not be written. {}",
    .lidRefused = "",
    .noPolkit = "",
    .belowFloor = "The battery is at {} %. zuvo keeps this Mac awake on battery only above {} %.",
    .offAtFloor = "Turned off because the battery is at {} %.",
    .offWhenHot = "Turned off because the Mac was getting hot with its lid closed.",
    .lockLost = "",
};

// Designated initializers must follow the order in which the struct declares its members, and one
// left out compiles without an error. A new text therefore has to be added by hand both here and
// in the Mac table. Placeholders need the same number and order in both: belowFloor takes the
// charge first, then the floor.
constexpr WorkerTexts kLinux{
    .noLid = "This computer has no lid, so it can be kept awake only while it is open.",
    .stillTurningOff = "It is still turning off. Try again in a moment.",
    .stillChangingOver = "It is still changing over. Try again in a moment.",
    .noSuchMode = "There is no mode called {}.",
    .timerTooLong = "The timer can be up to {} hours.",
    .noSuchFloor = "The floor can be Never, 5, 10, 20 or 50 %.",
    .holdIdLength = "A hold's id is 1 to {} bytes long.",
    .noSuchHoldKind = "There is no kind of hold called {}.",
    .settingsNotSaved = "The settings could not be saved: {}.",
    .flagFileNotMade = "The flag file could not be made: {}.",
    .couldNotKeepAwake = "The computer could not be kept awake: {}.",
    .workerNotFound = "The worker could not find itself: {}.",
    .helperNotStarted = "The helper could not be started: {}.",
    .sleepNotEnabledAgain = "Sleep could not be enabled again. {}",
    .sleepNotDisabled = "Sleep could not be disabled. {}",
    .helperSaid = "It stopped. {}",
    .helperExited = "It stopped: {}.",
    .helperStopped = "It stopped by itself.",
    .sleepNotOrdered = "The computer could not be put to sleep. {}",
    .passwordNotGiven = "The password was not given, so the computer is not kept awake with the lid closed.",
    .ruleNotWritten = "",
    .lidRefused = "This computer does not allow keeping it awake with the lid closed.",
    .noPolkit =
        "This computer does not allow keeping it awake with the lid closed: polkit, which decides this, is not "
        "running.",
    .belowFloor = "The battery is at {} %. zuvo keeps this computer awake on battery only above {} %.",
    .offAtFloor = "Turned off because the battery is at {} %.",
    .offWhenHot = "Turned off because the computer was getting hot with its lid closed.",
    .lockLost = "The computer may sleep: logind let go of the lock that keeps it awake. It is taken again once logind "
                "is back.",
};

// The size check below compares only totals: 27 entries match a struct of 27 string views. It
// can't tell which member an entry points to, so each entry must pair a name with its own member,
// with none listed twice.
const TextField kFields[] = {
    {"noLid", &WorkerTexts::noLid},
    {"stillTurningOff", &WorkerTexts::stillTurningOff},
    {"stillChangingOver", &WorkerTexts::stillChangingOver},
    {"noSuchMode", &WorkerTexts::noSuchMode},
    {"timerTooLong", &WorkerTexts::timerTooLong},
    {"noSuchFloor", &WorkerTexts::noSuchFloor},
    {"holdIdLength", &WorkerTexts::holdIdLength},
    {"noSuchHoldKind", &WorkerTexts::noSuchHoldKind},
    {"settingsNotSaved", &WorkerTexts::settingsNotSaved},
    {"flagFileNotMade", &WorkerTexts::flagFileNotMade},
    {"couldNotKeepAwake", &WorkerTexts::couldNotKeepAwake},
    {"workerNotFound", &WorkerTexts::workerNotFound},
    {"helperNotStarted", &WorkerTexts::helperNotStarted},
    {"sleepNotEnabledAgain", &WorkerTexts::sleepNotEnabledAgain},
    {"sleepNotDisabled", &WorkerTexts::sleepNotDisabled},
    {"helperSaid", &WorkerTexts::helperSaid},
    {"helperExited", &WorkerTexts::helperExited},
    {"helperStopped", &WorkerTexts::helperStopped},
    {"sleepNotOrdered", &WorkerTexts::sleepNotOrdered},
    {"passwordNotGiven", &WorkerTexts::passwordNotGiven},
    {"ruleNotWritten", &WorkerTexts::ruleNotWritten},
    {"lidRefused", &WorkerTexts::lidRefused},
    {"noPolkit", &WorkerTexts::noPolkit},
    {"belowFloor", &WorkerTexts::belowFloor},
    {"offAtFloor", &WorkerTexts::offAtFloor},
    {"offWhenHot", &WorkerTexts::offWhenHot},
    {"lockLost", &WorkerTexts::lockLost},
};

// The walk covers the whole table: a field added to the struct and not to the
// list changes the struct's size.
static_assert(sizeof(WorkerTexts) == std::size(kFields) * sizeof(std::string_view));

}  // namespace

// Any machine other than Linux gets the Mac wording, so a new Machine value needs its own case
// here.
const WorkerTexts& workerTexts(Machine machine) { return machine == Machine::Linux ? kLinux : kMac; }

std::span<const TextField> workerTextFields() { return kFields; }

// The text is copied into the error, so the view need only last for the call.
halvo::Error sentence(std::string_view text, std::vector<halvo::Error> causes) {
  return halvo::Error::wrap(std::string(text), std::move(causes));
}

// The cause is used twice: its text fills the form, and a copy is kept as the new error's only
// cause. With settingsNotSaved and a cause reading "disk full", the result is "The settings could
// not be saved: disk full."
halvo::Error sentenceOf(std::string_view form, const halvo::Error& cause) {
  return sentence(fillIn(form, cause.text()), {cause});
}

}  // namespace zuvo
