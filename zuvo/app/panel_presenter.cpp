/*
 * Holds one snapshot of everything the panel shows, the View, and turns the user's choices into
 * worker requests. A change in the worker or in the pending action makes read() build a new View,
 * which replaces the old one before announce() compares the two and emits signals for what
 * differs. Choices don't touch the shown values: they send a request, and the new value arrives
 * with a later status. A closed-lid use that needs a password first parks in pending_, until
 * continuePending sends it or cancelPending drops it.
 */
#include "zuvo/app/panel_presenter.hpp"

#include <QCoreApplication>

#include <utility>

#include "zuvo/app/panel_description.hpp"
#include "zuvo/app/panel_platform.hpp"
#include "zuvo/app/panel_texts.hpp"

namespace zuvo::app {

namespace {
using Mode = Status::Mode;
using Phase = Status::Phase;

// Whether closed-lid mode waits for the password explanation first.
bool asksForPassword(const Status& status) { return status.lidAccess == Status::LidAccess::Asks; }
}  // namespace

// A choice's position here is the index that durations() lists, selectedDuration reports and
// chooseDuration accepts, so reordering the table changes all three together. Labels are read as
// Latin-1.
const std::vector<PanelPresenter::Duration>& PanelPresenter::timerChoices() {
  static const std::vector<Duration> choices{
      {0, "Never"}, {60, "After 1 hour"}, {120, "After 2 hours"}, {240, "After 4 hours"}, {480, "After 8 hours"},
  };
  return choices;
}

PanelPresenter::PanelPresenter(PanelWorker& worker, QObject* parent) : QObject(parent), worker_(worker) {
  // The first View is read before connecting, so the getters answer from the start and no change
  // signal is emitted for it.
  view_ = read();
  connect(&worker_, &PanelWorker::changed, this, &PanelPresenter::refresh);
}

QStringList PanelPresenter::batteryFloors() const {
  QStringList labels;
  // One label for each floor, in the contract's order, because chooseBatteryFloor uses the label's
  // index to look up the same array.
  for (const int floor : contract::kBatteryFloors)
    labels << (floor == 0 ? QStringLiteral("Never") : QStringLiteral("%1 %").arg(floor));
  return labels;
}

QStringList PanelPresenter::durations() const {
  QStringList labels;
  for (const Duration& d : timerChoices()) labels << QString::fromLatin1(d.label);
  return labels;
}

Status PanelPresenter::current() const { return worker_.status().value_or(Status{}); }

PanelPresenter::View PanelPresenter::read() const {
  const std::optional<Status> known = worker_.status();
  const Status status = known.value_or(Status{});
  // Without a status the blank one supplies the values, and this flag keeps the controls disabled
  // meanwhile.
  const bool has = known.has_value();
  // A waiting password explanation locks the switch and the mode, the two controls that can start
  // it. Display, timer and remember stay usable.
  const bool waiting = pending_ != PendingAction::None;
  View v;
  v.on = status.on;
  v.switchEnabled = has && status.phase != Phase::Stopping && !waiting;
  v.mode = status.mode;
  v.modeEnabled = has && status.hasLid && status.phase != Phase::Starting && !waiting;
  v.display = status.display;
  v.displayEnabled = has;
  v.minutes = status.minutes;
  const auto& choices = timerChoices();
  // With 120 minutes in the status the index becomes 2; with 90 nothing matches and it stays -1.
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].minutes == status.minutes) v.selectedDuration = static_cast<int>(i);
  v.timerEnabled = has;
  for (std::size_t i = 0; i < contract::kBatteryFloors.size(); ++i)
    if (contract::kBatteryFloors[i] == status.batteryFloor) v.selectedBatteryFloor = static_cast<int>(i);
  v.batteryFloorShown = status.battery != -1;
  v.description = describe(status);
  v.holds = describeHolds(status);
  // The status marks "no problem" with an empty string, the worker with an empty optional. The
  // status's text is wrapped so that has_value() answers for both.
  v.problem = status.problem.isEmpty() ? worker_.problem() : std::optional<QString>(status.problem);
  v.remember = status.remember;
  v.rememberEnabled = has;
  // The blank status names no reported machine, so the platform's own is used until a status
  // arrives.
  readTexts(known ? known->machine : platformMachine(), v);
  return v;
}

void PanelPresenter::readTexts(Status::Machine machine, View& view) {
  const PanelTexts& texts = panelTexts(machine);
  // The lookup goes by context and source text, so the table's strings must match the translation
  // catalogue exactly. Qt returns the source text when it finds no translation.
  const auto translated = [](const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
  };
  view.switchLabel = translated("Panel", texts.keepAwake);
  view.rememberNote = translated("Panel", texts.rememberNote);
  view.explanationTitle = translated("PasswordExplanation", texts.explanationTitle);
  // The system's name is filled in after the translation, so a translated text has to keep its
  // "%1".
  view.explanationText =
      translated("PasswordExplanation", texts.explanationText).replace(QLatin1String("%1"), platformName());
  view.explanationNote = translated("PasswordExplanation", texts.explanationNote);
}

void PanelPresenter::refresh() {
  // read() finishes before the exchange, and the old View is kept only for the comparison.
  const View before = std::exchange(view_, read());
  announce(before, pending_);
}

void PanelPresenter::setPending(PendingAction action) {
  // pending_ has to change before read() runs, because the switch's and the mode's enabled states
  // are worked out from it.
  const PendingAction pendingBefore = std::exchange(pending_, action);
  const View before = std::exchange(view_, read());
  announce(before, pendingBefore);
}

void PanelPresenter::announce(const View& before, PendingAction pendingBefore) {
  // Compares an old value with the new one and emits the given signal only if they differ.
  const auto tell = [this](const auto& was, const auto& now, void (PanelPresenter::*signal)()) {
    if (was != now) emit(this->*signal)();
  };
  tell(before.on, view_.on, &PanelPresenter::onChanged);
  tell(before.switchEnabled, view_.switchEnabled, &PanelPresenter::switchEnabledChanged);
  tell(before.mode, view_.mode, &PanelPresenter::modeChanged);
  tell(before.modeEnabled, view_.modeEnabled, &PanelPresenter::modeEnabledChanged);
  tell(pendingBefore, pending_, &PanelPresenter::pendingActionChanged);
  tell(before.display, view_.display, &PanelPresenter::displayChanged);
  tell(before.displayEnabled, view_.displayEnabled, &PanelPresenter::displayEnabledChanged);
  tell(before.minutes, view_.minutes, &PanelPresenter::minutesChanged);
  tell(before.selectedDuration, view_.selectedDuration, &PanelPresenter::selectedDurationChanged);
  tell(before.timerEnabled, view_.timerEnabled, &PanelPresenter::timerEnabledChanged);
  tell(before.selectedBatteryFloor, view_.selectedBatteryFloor, &PanelPresenter::selectedBatteryFloorChanged);
  tell(before.batteryFloorShown, view_.batteryFloorShown, &PanelPresenter::batteryFloorShownChanged);
  tell(before.description, view_.description, &PanelPresenter::descriptionChanged);
  tell(before.holds, view_.holds, &PanelPresenter::holdsChanged);
  // Text and presence are compared apart: one problem replacing another emits only problemChanged,
  // while a problem appearing with a text emits both signals.
  tell(before.problem.value_or(QString()), problem(), &PanelPresenter::problemChanged);
  tell(before.problem.has_value(), hasProblem(), &PanelPresenter::hasProblemChanged);
  tell(before.remember, view_.remember, &PanelPresenter::rememberChanged);
  tell(before.rememberEnabled, view_.rememberEnabled, &PanelPresenter::rememberEnabledChanged);
  tell(before.switchLabel, view_.switchLabel, &PanelPresenter::switchLabelChanged);
  tell(before.rememberNote, view_.rememberNote, &PanelPresenter::rememberNoteChanged);
  tell(before.explanationTitle, view_.explanationTitle, &PanelPresenter::explanationTitleChanged);
  tell(before.explanationText, view_.explanationText, &PanelPresenter::explanationTextChanged);
  tell(before.explanationNote, view_.explanationNote, &PanelPresenter::explanationNoteChanged);
}

SetOptionsRequest PanelPresenter::currentOptions() const {
  const Status status = current();
  // A request carries mode, display and minutes together, so the two that the user didn't touch
  // are filled from the latest status.
  return SetOptionsRequest{.mode = status.mode, .display = status.display, .minutes = status.minutes};
}

void PanelPresenter::sendMode(Mode mode) {
  SetOptionsRequest request = currentOptions();
  request.mode = mode;
  worker_.send(request);
}

void PanelPresenter::setSwitch(bool on) {
  if (!view_.switchEnabled) return;
  if (!on) {
    setPending(PendingAction::None);
    // Listeners hear of the user's own turning off before the worker can act on it, so they can
    // tell it from one the worker decided.
    emit userTurnedOff();
    worker_.send(TurnOffRequest{});
    return;
  }
  const Status status = current();
  // Only closed-lid mode can need the explanation. Nothing is sent here; the request goes out from
  // continuePending.
  if (status.mode == Mode::Closed && asksForPassword(status)) {
    setPending(PendingAction::TurnOn);
    return;
  }
  worker_.send(TurnOnRequest{});
}

void PanelPresenter::chooseMode(Mode mode) {
  if (!view_.modeEnabled || mode == Mode::None) return;
  const Status status = current();
  // While the switch is off, choosing closed mode is sent at once, and the explanation comes when
  // the user turns the switch on.
  if (mode == Mode::Closed && status.on && asksForPassword(status)) {
    setPending(PendingAction::SwitchToClosed);
    return;
  }
  sendMode(mode);
}

void PanelPresenter::setDisplay(bool display) {
  if (!view_.displayEnabled) return;
  SetOptionsRequest request = currentOptions();
  request.display = display;
  worker_.send(request);
}

void PanelPresenter::chooseDuration(int index) {
  const auto& choices = timerChoices();
  // The negative check must come before the cast, which would turn -1 into a huge index. With five
  // choices, 0 to 4 pass and 5 is ignored.
  if (!view_.timerEnabled || index < 0 || static_cast<std::size_t>(index) >= choices.size()) return;
  SetOptionsRequest request = currentOptions();
  request.minutes = choices[static_cast<std::size_t>(index)].minutes;
  worker_.send(request);
}

void PanelPresenter::chooseBatteryFloor(int index) {
  const auto& floors = contract::kBatteryFloors;
  if (!view_.batteryFloorShown || index < 0 || static_cast<std::size_t>(index) >= floors.size()) return;
  SetOptionsRequest request = currentOptions();
  // Of the requests built here, only this one sets a floor; the index follows the order of
  // batteryFloors().
  request.batteryFloor = floors[static_cast<std::size_t>(index)];
  worker_.send(request);
}

void PanelPresenter::setRemember(bool remember) {
  if (view_.rememberEnabled) worker_.send(RememberRequest{remember});
}

void PanelPresenter::continuePending() {
  // The action is copied first because setPending clears it. The explanation is thus closed and
  // its signals are out before the request is sent; with nothing pending, nothing is sent.
  const PendingAction action = pending_;
  setPending(PendingAction::None);
  switch (action) {
    case PendingAction::SwitchToClosed:
      sendMode(Mode::Closed);
      break;
    case PendingAction::TurnOn:
      worker_.send(TurnOnRequest{});
      break;
    case PendingAction::None:
      break;
  }
}

// Sends nothing, so the worker keeps its state. The switch and mode become usable again if the
// status allows it.
void PanelPresenter::cancelPending() { setPending(PendingAction::None); }

}  // namespace zuvo::app
