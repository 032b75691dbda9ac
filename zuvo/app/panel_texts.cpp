/*
 * Keeps the panel's wording in two compile-time tables and hands out a reference to the one for a
 * given machine. Both tables are constants with static storage, so the reference and the pointers
 * in it stay valid for the whole run and callers neither copy nor free anything. QT_TRANSLATE_NOOP
 * only marks a string for the translation tools and leaves it as written, so the lookup has to
 * happen where the text is shown, with the same context and the same string as its key.
 */
#include "zuvo/app/panel_texts.hpp"

#include <QtGlobal>

namespace zuvo::app {
namespace {

// The initialisers must keep the order in which PanelTexts declares its fields, and a field left
// out would be a null pointer, so a new field needs a line in both tables. Rewording a marked
// string changes its key, and translations of the old text no longer match. Except for the
// explanation texts, starting and heat, the test derives the Linux sentence from this one: "The
// Mac stays awake." has to read "The computer stays awake." there, so edit both together.
constexpr PanelTexts kMac{
    .keepAwake = QT_TRANSLATE_NOOP("Panel", "Keep this Mac awake"),
    .rememberNote = QT_TRANSLATE_NOOP("Panel",
                                      "Leaving this and the switch on means the Mac never sleeps, since zuvo turns "
                                      "the switch on again at every login."),
    .explanationTitle = QT_TRANSLATE_NOOP("PasswordExplanation", "An administrator's password is needed once"),
    .explanationText = QT_TRANSLATE_NOOP(
        "PasswordExplanation",
        "A Mac goes to sleep when its lid closes, and only an administrator may change that. When you continue, %1 "
        "asks for an administrator's password. zuvo then adds a rule that lets this account turn that one setting on "
        "and off, and put the Mac to sleep, without the password. It allows nothing else, and the password is not "
        "asked for again."),
    .explanationNote = QT_TRANSLATE_NOOP("PasswordExplanation",
                                         "The rule is in /private/etc/sudoers.d, and removing its file undoes it."),
    .noLid = "This Mac has no lid. Turn the switch on to keep it awake.",
    .awakeWithLid = "The Mac stays awake while the lid is open, and sleeps as usual when it is closed.",
    .awakeWithoutLid = "The Mac stays awake.",
    .starting = "Waiting for an administrator's password. It is asked for once, the first time the Mac is kept awake "
                "with its lid closed.",
    .openLid = "Sleep is off until the lid closes, and the Mac stays awake once it is closed.",
    .heat = "A MacBook that is awake in a bag can get hot.",
    .closedLid = "The lid is closed and the Mac is awake. Turning this off puts the Mac to sleep.",
    .offClosedMode = "The Mac sleeps as usual. Turned on, it stays awake even after the lid is closed.",
    .offOpenMode =
        "The Mac sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when the lid is closed.",
};

// Whether the lid may be closed is polkit's to say: it allows it, asks for a
// password through the desktop's own dialog, or refuses. Nothing is installed.
constexpr PanelTexts kLinux{
    .keepAwake = QT_TRANSLATE_NOOP("Panel", "Keep this computer awake"),
    .rememberNote = QT_TRANSLATE_NOOP("Panel",
                                      "Leaving this and the switch on means the computer never sleeps, since zuvo "
                                      "turns the switch on again at every login."),
    .explanationTitle = QT_TRANSLATE_NOOP("PasswordExplanation", "A password is needed"),
    .explanationText = QT_TRANSLATE_NOOP(
        "PasswordExplanation",
        "Your system asks for a password before zuvo may keep it awake with the lid closed."),
    .explanationNote = QT_TRANSLATE_NOOP("PasswordExplanation",
                                         "The desktop shows its own dialog for the password; the system's polkit "
                                         "rules decide whether it is asked again."),
    .noLid = "This computer has no lid. Turn the switch on to keep it awake.",
    .awakeWithLid = "The computer stays awake while the lid is open, and sleeps as usual when it is closed.",
    .awakeWithoutLid = "The computer stays awake.",
    .starting = "Waiting for the system to allow keeping the computer awake with its lid closed.",
    .openLid = "Sleep is off until the lid closes, and the computer stays awake once it is closed.",
    .heat = "A laptop that is awake in a bag can get hot.",
    .closedLid = "The lid is closed and the computer is awake. Turning this off puts the computer to sleep.",
    .offClosedMode = "The computer sleeps as usual. Turned on, it stays awake even after the lid is closed.",
    .offOpenMode = "The computer sleeps as usual. Turned on, it stays awake while the lid is open, and sleeps when "
                   "the lid is closed.",
};

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// Machine gains one.
const PanelTexts& panelTexts(Status::Machine machine) {
  switch (machine) {
    case Status::Machine::Linux:
      return kLinux;
    case Status::Machine::Mac:
      break;
  }
  // Mac arrives here through its break, and so would a value outside the enumerators, so a table
  // is returned in every case.
  return kMac;
}

}  // namespace zuvo::app
