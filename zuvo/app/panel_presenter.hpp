#pragma once
// PanelPresenter is everything the panel shows and does, for a view that only
// lays it out and binds to it. It reads the worker's latest status (the blank
// status before the first) and sends every change as a request, never waiting
// for the reply: the control shows the new value once the worker's status says
// so. Its one state of its own is the pending password action: a closed-lid
// use that waits for the user to read why a password will be asked for, held
// only while the worker says its machine asks for one (LidAccess::Asks).
//
// Every text that names the machine comes from the table of the machine the
// status names (PanelTexts); before the first status, from the table of the
// machine this build keeps awake.
//
// Each property has its own change signal, emitted only when its value
// changed and after every property holds its new value.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "zuvo/app/panel_worker.hpp"

namespace zuvo::app {

class PanelPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The app gives the panel its presenter.")
  Q_PROPERTY(bool on READ on NOTIFY onChanged)
  Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY switchEnabledChanged)
  Q_PROPERTY(zuvo::app::status_enums::Mode mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(bool modeEnabled READ modeEnabled NOTIFY modeEnabledChanged)
  Q_PROPERTY(PendingAction pendingAction READ pendingAction NOTIFY pendingActionChanged)
  Q_PROPERTY(bool showsPasswordExplanation READ showsPasswordExplanation NOTIFY pendingActionChanged)
  Q_PROPERTY(bool display READ display NOTIFY displayChanged)
  Q_PROPERTY(bool displayEnabled READ displayEnabled NOTIFY displayEnabledChanged)
  Q_PROPERTY(qint64 minutes READ minutes NOTIFY minutesChanged)
  Q_PROPERTY(int selectedDuration READ selectedDuration NOTIFY selectedDurationChanged)
  Q_PROPERTY(QStringList durations READ durations CONSTANT)
  Q_PROPERTY(bool timerEnabled READ timerEnabled NOTIFY timerEnabledChanged)
  Q_PROPERTY(int selectedBatteryFloor READ selectedBatteryFloor NOTIFY selectedBatteryFloorChanged)
  Q_PROPERTY(QStringList batteryFloors READ batteryFloors CONSTANT)
  Q_PROPERTY(bool batteryFloorShown READ batteryFloorShown NOTIFY batteryFloorShownChanged)
  Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)
  Q_PROPERTY(QStringList holds READ holds NOTIFY holdsChanged)
  Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
  Q_PROPERTY(bool hasProblem READ hasProblem NOTIFY hasProblemChanged)
  Q_PROPERTY(bool remember READ remember NOTIFY rememberChanged)
  Q_PROPERTY(bool rememberEnabled READ rememberEnabled NOTIFY rememberEnabledChanged)
  Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY switchLabelChanged)
  Q_PROPERTY(QString rememberNote READ rememberNote NOTIFY rememberNoteChanged)
  Q_PROPERTY(QString explanationTitle READ explanationTitle NOTIFY explanationTitleChanged)
  Q_PROPERTY(QString explanationText READ explanationText NOTIFY explanationTextChanged)
  Q_PROPERTY(QString explanationNote READ explanationNote NOTIFY explanationNoteChanged)

 public:
  // What waits for the password explanation to be answered.
  enum class PendingAction { None, TurnOn, SwitchToClosed };
  Q_ENUM(PendingAction)

  // One choice of the timer menu.
  struct Duration {
    qint64 minutes;
    const char* label;
  };
  static const std::vector<Duration>& timerChoices();

  explicit PanelPresenter(PanelWorker& worker, QObject* parent = nullptr);

  bool on() const { return view_.on; }
  bool switchEnabled() const { return view_.switchEnabled; }
  // The status's mode; None, which neither radio option shows, before the
  // first status and for a mode this app does not know.
  Status::Mode mode() const { return view_.mode; }
  bool modeEnabled() const { return view_.modeEnabled; }
  PendingAction pendingAction() const { return pending_; }
  bool showsPasswordExplanation() const { return pending_ != PendingAction::None; }
  bool display() const { return view_.display; }
  bool displayEnabled() const { return view_.displayEnabled; }
  qint64 minutes() const { return view_.minutes; }
  // The timer choice whose minutes the status holds, or -1 when none has them.
  int selectedDuration() const { return view_.selectedDuration; }
  QStringList durations() const;
  bool timerEnabled() const { return view_.timerEnabled; }
  // The battery floor choice the status holds, or -1 when none is its floor.
  int selectedBatteryFloor() const { return view_.selectedBatteryFloor; }
  // "Never" and each of the contract's floors in percent.
  QStringList batteryFloors() const;
  // Only a machine with a battery shows the battery floor, and so none before
  // the first status; a hidden control does nothing.
  bool batteryFloorShown() const { return view_.batteryFloorShown; }
  QString description() const { return view_.description; }
  // A line for each hold, shown under the description.
  QStringList holds() const { return view_.holds; }
  // The status's own problem; the model's only while the status has none.
  QString problem() const { return view_.problem.value_or(QString()); }
  bool hasProblem() const { return view_.problem.has_value(); }
  bool remember() const { return view_.remember; }
  bool rememberEnabled() const { return view_.rememberEnabled; }
  QString switchLabel() const { return view_.switchLabel; }
  QString rememberNote() const { return view_.rememberNote; }
  QString explanationTitle() const { return view_.explanationTitle; }
  QString explanationText() const { return view_.explanationText; }
  QString explanationNote() const { return view_.explanationNote; }

  // The user's changes. A control that is disabled does nothing.
  Q_INVOKABLE void setSwitch(bool on);
  Q_INVOKABLE void chooseMode(zuvo::app::status_enums::Mode mode);
  Q_INVOKABLE void setDisplay(bool display);
  Q_INVOKABLE void chooseDuration(int index);
  Q_INVOKABLE void chooseBatteryFloor(int index);
  Q_INVOKABLE void setRemember(bool remember);
  // The password explanation's Continue and Cancel.
  Q_INVOKABLE void continuePending();
  Q_INVOKABLE void cancelPending();

 signals:
  void onChanged();
  void switchEnabledChanged();
  void modeChanged();
  void modeEnabledChanged();
  void pendingActionChanged();
  void displayChanged();
  void displayEnabledChanged();
  void minutesChanged();
  void selectedDurationChanged();
  void timerEnabledChanged();
  void selectedBatteryFloorChanged();
  void batteryFloorShownChanged();
  void descriptionChanged();
  void holdsChanged();
  void problemChanged();
  void hasProblemChanged();
  void rememberChanged();
  void rememberEnabledChanged();
  void switchLabelChanged();
  void rememberNoteChanged();
  void explanationTitleChanged();
  void explanationTextChanged();
  void explanationNoteChanged();
  // The user turned the switch off, before the request goes out.
  void userTurnedOff();

 private:
  // Everything shown that follows from the worker and the pending action.
  struct View {
    bool on = false;
    bool switchEnabled = false;
    Status::Mode mode = Status::Mode::None;
    bool modeEnabled = false;
    bool display = false;
    bool displayEnabled = false;
    qint64 minutes = 0;
    int selectedDuration = -1;
    bool timerEnabled = false;
    int selectedBatteryFloor = -1;
    bool batteryFloorShown = false;
    QString description;
    QStringList holds;
    std::optional<QString> problem;
    bool remember = false;
    bool rememberEnabled = false;
    QString switchLabel;
    QString rememberNote;
    QString explanationTitle;
    QString explanationText;
    QString explanationNote;
  };
  View read() const;
  static void readTexts(Status::Machine machine, View& view);
  void refresh();
  void announce(const View& before, PendingAction pendingBefore);
  void setPending(PendingAction action);
  // The current status, or the blank status before the first.
  Status current() const;
  // setOptions with the current status's options, for a change to one of
  // them; it leaves the battery floor as it is.
  SetOptionsRequest currentOptions() const;
  void sendMode(Status::Mode mode);

  PanelWorker& worker_;
  PendingAction pending_ = PendingAction::None;
  View view_;
};

}  // namespace zuvo::app
