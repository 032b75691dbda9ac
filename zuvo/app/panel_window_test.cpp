// The panel as the app shows it: its QML loaded from the library's resources
// into the panel window, over a worker that holds made-up statuses, driven by
// real mouse and key events.

#include "zuvo/app/panel_window.hpp"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "halvo/client/json_value.hpp"
#include "halvo/testing/qt/qt_eventually.hpp"
#include "zuvo/app/login_item.hpp"
#include "zuvo/app/panel_platform.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/testing/held_panel_worker.hpp"
#include "zuvo/app/testing/panel_stand_ins.hpp"
#include "zuvo/app/testing/private_config.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::qtEventually;
using Mode = Status::Mode;
using Phase = Status::Phase;
using testing::AppStandIn;
using testing::HeldPanelWorker;
using testing::PrivateConfig;
using testing::UpdatesStandIn;

// Every message Qt logs while it lives, QML warnings included.
class LoggedMessages {
 public:
  // Qt's handler is a plain function pointer, so the lambda captures nothing and reaches messages_
  // through the static current_, which is set before the handler goes in. At most one object may
  // live at a time, since all share that pointer.
  LoggedMessages() {
    current_ = &messages_;
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      // Debug and info messages are dropped; warnings and worse are kept and not passed on to the
      // previous handler.
      if (type != QtDebugMsg && type != QtInfoMsg) current_->push_back(text.toStdString());
    });
  }
  ~LoggedMessages() {
    // The old handler returns before current_ is cleared, so no message can reach the lambda with
    // a null pointer.
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  const std::vector<std::string>& all() const { return messages_; }

 private:
  static inline std::vector<std::string>* current_ = nullptr;
  std::vector<std::string> messages_;
  QtMessageHandler previous_;
};

// The texts of the visible items under root: its children, and the items a
// Repeater made, which are in the tree of items only.
QStringList shownTexts(QQuickItem* root) {
  // findChildren() follows QObject parents through the whole tree, which misses delegates that are
  // only visual children.
  QList<QQuickItem*> items = root->findChildren<QQuickItem*>();
  // The bound is read again each round, so items appended here are walked in turn and their own
  // children found at any depth. childItems() returns a list of its own, so growing items inside
  // the inner loop does not disturb it.
  for (qsizetype i = 0; i < items.size(); ++i)
    for (QQuickItem* child : items[i]->childItems())
      if (!items.contains(child)) items.push_back(child);
  QStringList texts;
  for (QQuickItem* item : items) {
    // An item without a text property gives an invalid QVariant. isVisible() also counts the
    // ancestors, so a text inside a hidden row is left out.
    const QVariant text = item->property("text");
    if (item->isVisible() && text.isValid() && !text.toString().isEmpty()) texts << text.toString();
  }
  return texts;
}

// A panel over a worker that holds what the test gives it, in its window.
class ShownPanel {
 public:
  explicit ShownPanel(std::optional<Status> status, std::optional<QString> problem = std::nullopt,
                      PanelStyle style = PanelStyle::DropDown)
      : window{{&presenter, &loginItem, &updates, &app}, style} {
    // The status is handed over once the window has loaded its QML, so the panel must follow a
    // status that arrives later, not merely read one while loading.
    worker.hold(std::move(status), std::move(problem));
  }

  QQuickItem* item(const char* name) const {
    // Looks the item up by its objectName, so a name changed in the QML has to be changed in these
    // tests as well.
    auto* found = window.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  void click(const char* name) {
    QQuickItem* target = item(name);
    // The centre is taken in the item's own coordinates, (20, 10) for an item of 40 by 20, and
    // mapped to the scene, which the view shows from its top-left corner. The click goes to the
    // window, so it lands on whatever lies on top at that point, as a user's would.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
  }
  // Without raise(), which the offscreen platform only warns about.
  void showQuietly() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Goes through showAt(), which also asks for the focus; tests that send keys or depend on the
  // window being active use this one.
  void show() {
    window.showAt(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // The login item reads and writes only the test's own folder.
  PrivateConfig config;
  HeldPanelWorker worker;
  PanelPresenter presenter{worker};
  // Takes no folder as an argument, so config has to be declared, and so set up, before it.
  LoginItem loginItem;
  UpdatesStandIn updates;
  AppStandIn app;
  // Last, so that it is built after the objects whose addresses it is given and destroyed before
  // them.
  PanelWindow window;
};

// Off in closed mode: turning the switch on from here brings up the password explanation before
// anything is sent.
const Status kOffClosed{.phase = Phase::Off, .mode = Mode::Closed, .hasLid = true};
// The minutes appear as "After 1 hour" and the end time as "On until 17:30." in the rows below. It
// has no battery, so the battery floor's row stays hidden.
const Status kAwake{.on = true, .phase = Phase::Awake, .mode = Mode::Open, .minutes = 60, .until = "17:30", .hasLid = true};

// Awake on a laptop drawing from its battery.
Status onBattery(Status status) {
  // 42 lies above both floors the tests use, 10 and 20.
  status.battery = 42;
  status.onBattery = true;
  return status;
}

// Held awake by a command and by a process as well.
Status withHolds(Status status) {
  // The two kinds read differently: a command is shown between backquotes, a process by its label
  // as it stands.
  status.holds = {{"h1", Hold::kCommand, "make -j8", false, "14:05"},
                  {"h2", Hold::kProcess, "process 1234", false, "14:06"}};
  return status;
}

Status onLinux(Status status) {
  // Only the machine changes, so a row that differs from its Mac twin differs by its words alone.
  status.machine = Status::Machine::Linux;
  return status;
}

TEST(PanelWindowTest, LoadsAndShowsEveryRowWithoutAWarning) {
  struct Row {
    const char* name;
    std::optional<Status> status;
    std::optional<QString> problem;
    // Runs once the QML is loaded and before the window is shown; null where the status alone
    // makes the row.
    std::function<void(PanelPresenter&)> then;
    QStringList shown;
    QStringList hidden;
  };
  // Expected in each row, whatever its status. These lists are compared with whole texts, so "10
  // %" below matches only an item that says just that, not the description ending in "Turns off
  // below 10 %."
  const QStringList always{"While the lid is open", "Even when the lid is closed", "Keep display on while zuvo is on",
                           "Turn zuvo off", "Open at login", "Remember across logins", "Check for Updates…", "Quit"};
  const QStringList mac{"Keep this Mac awake",
                        "Leaving this and the switch on means the Mac never sleeps, since zuvo turns the switch on "
                        "again at every login."};
  const QStringList linux{"Keep this computer awake",
                          "Leaving this and the switch on means the computer never sleeps, since zuvo turns the "
                          "switch on again at every login."};
  const QStringList macPassword{"An administrator's password is needed once",
                                "The rule is in /private/etc/sudoers.d, and removing its file undoes it."};
  const QStringList linuxPassword{
      "A password is needed", "Your system asks for a password before zuvo may keep it awake with the lid closed.",
      "The desktop shows its own dialog for the password; the system's polkit rules decide whether it is asked "
      "again."};
  const QStringList buttons{"Cancel", "Continue"};
  const QStringList batteryFloor{"Turn off on battery below", "10 %"};
  // Does through the presenter what a click on the switch does, so the row needs no shown window
  // yet.
  const auto turnOn = [](PanelPresenter& p) { p.setSwitch(true); };
  // Without a status no machine has been reported, so the first row expects the words of the
  // platform the test runs on. The later rows expect the Mac's unless they go through onLinux().
  const Row rows[] = {
      {"no status", std::nullopt, std::nullopt, nullptr,
       QStringList{"Starting the worker."} + (platformMachine() == Status::Machine::Linux ? linux : mac),
       macPassword + linuxPassword + batteryFloor},
      {"awake", kAwake, std::nullopt, nullptr,
       QStringList{"The Mac stays awake while the lid is open, and sleeps as usual when it is closed. The display "
                   "turns off as usual. On until 17:30.",
                   "After 1 hour"} +
           mac,
       linux + macPassword + batteryFloor},
      {"awake on battery", onBattery(kAwake), std::nullopt, nullptr,
       QStringList{"The Mac stays awake while the lid is open, and sleeps as usual when it is closed. The display "
                   "turns off as usual. On until 17:30. Turns off below 10 %."} +
           mac + batteryFloor,
       linux + macPassword},
      {"a problem", kAwake, QString("It is still turning off. Try again in a moment."), nullptr,
       QStringList{"It is still turning off. Try again in a moment."} + mac, {}},
      {"password", kOffClosed, std::nullopt, turnOn, mac + macPassword + buttons, linuxPassword},
      {"awake on linux", onLinux(kAwake), std::nullopt, nullptr,
       QStringList{"The computer stays awake while the lid is open, and sleeps as usual when it is closed. The "
                   "display turns off as usual. On until 17:30."} +
           linux,
       mac + linuxPassword},
      {"password on linux", onLinux(kOffClosed), std::nullopt, turnOn, linux + linuxPassword + buttons,
       mac + macPassword},
      {"holds", withHolds(kAwake), std::nullopt, nullptr,
       QStringList{"Kept awake while `make -j8` runs.", "Kept awake while process 1234 runs."} + mac, {}},
  };
  for (const Row& row : rows) {
    // Declared before the panel, so that warnings from loading the QML are caught too.
    LoggedMessages messages;
    ShownPanel panel(row.status, row.problem);
    ASSERT_EQ(panel.window.status(), QQuickView::Ready) << row.name;
    if (row.then) row.then(panel.presenter);
    // show() would call raise(), whose warning on the offscreen platform would fail the check for
    // an empty log below.
    panel.showQuietly();
    // The view takes its size from the root object, so this is the width the QML gives the panel.
    EXPECT_EQ(panel.window.width(), 340) << row.name;
    const QStringList texts = shownTexts(panel.window.rootObject());
    for (const QString& text : always + row.shown)
      EXPECT_TRUE(texts.contains(text)) << row.name << ": " << text.toStdString();
    for (const QString& text : row.hidden) EXPECT_FALSE(texts.contains(text)) << row.name << ": " << text.toStdString();
    if (row.status && row.status->machine == Status::Machine::Linux) {
      // filter() matches parts of texts, so this finds the word anywhere, also in sentences the
      // row does not list.
      EXPECT_EQ(texts.filter("Mac"), QStringList{}) << row.name;
    }
    EXPECT_EQ(messages.all(), std::vector<std::string>{}) << row.name;
  }
}

TEST(PanelWindowTest, TheExplanationAnswersReturnAsContinue) {
  ShownPanel panel(kOffClosed);
  panel.show();
  panel.click("awakeSwitch");
  ASSERT_TRUE(qtEventually([&] { return panel.item("passwordExplanation")->isVisible(); }));
  // The click only opens the explanation; a request goes out when the user continues, and
  // cancelling sends none.
  EXPECT_TRUE(panel.worker.sent().empty());
  EXPECT_FALSE(panel.item("awakeSwitch")->property("checked").toBool()) << "the status still says off";
  EXPECT_FALSE(panel.item("awakeSwitch")->isEnabled());

  panel.click("cancelButton");
  ASSERT_TRUE(qtEventually([&] { return !panel.item("passwordExplanation")->isVisible(); }));
  EXPECT_TRUE(panel.worker.sent().empty());

  panel.click("awakeSwitch");
  ASSERT_TRUE(qtEventually([&] { return panel.item("passwordExplanation")->isVisible(); }));
  // No button is clicked here: Return has to reach Continue from wherever the focus is while the
  // explanation is open.
  QTest::keyClick(&panel.window, Qt::Key_Return);
  ASSERT_TRUE(qtEventually([&] { return !panel.item("passwordExplanation")->isVisible(); }));
  ASSERT_EQ(panel.worker.sent().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TurnOnRequest>(panel.worker.sent()[0]));
}

TEST(PanelWindowTest, ControlsShowTheirSourceAgainAfterAChange) {
  ShownPanel panel(kAwake);
  panel.show();
  panel.click("closedMode");
  ASSERT_TRUE(qtEventually([&] { return panel.presenter.showsPasswordExplanation(); }));
  // A clicked radio button would check itself, so this holds only if the control goes back to
  // showing the status.
  EXPECT_TRUE(panel.item("openMode")->property("checked").toBool()) << "the old mode until the worker says otherwise";
  EXPECT_FALSE(panel.item("closedMode")->property("checked").toBool());
  panel.click("continueButton");
  ASSERT_TRUE(qtEventually([&] { return !panel.worker.sent().empty(); }));
  // The request carries the whole set of options: the new mode along with the display and minutes
  // kAwake already had.
  EXPECT_EQ(compactJson(std::get<SetOptionsRequest>(panel.worker.sent()[0]).toJson()),
            R"({"display":false,"minutes":60,"mode":"closed"})");

  Status closed = kAwake;
  closed.mode = Mode::Closed;
  // No waiting is needed here: the controls have followed by the time hold() returns.
  panel.worker.hold(closed);
  EXPECT_TRUE(panel.item("closedMode")->property("checked").toBool()) << "the new status";
  EXPECT_FALSE(panel.item("openMode")->property("checked").toBool());

  panel.click("displayCheckBox");
  // The mode is closed already, so this change is sent at once, with no explanation in between.
  // The box stays unchecked because the held status still has display off.
  ASSERT_TRUE(qtEventually([&] { return panel.worker.sent().size() == 2; }));
  EXPECT_FALSE(panel.item("displayCheckBox")->property("checked").toBool());
}

TEST(PanelWindowTest, TheBatteryFloorMenuAsksForTheChoiceAndShowsTheStatussFloor) {
  ShownPanel panel(onBattery(kAwake));
  panel.show();
  QQuickItem* menu = panel.item("batteryFloorMenu");
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->property("currentIndex").toInt(), 2) << "10 %";
  // With the focus on the closed menu, Down picks the next entry without opening it: from index 2,
  // 10 %, to index 3, 20 %.
  menu->forceActiveFocus();
  QTest::keyClick(&panel.window, Qt::Key_Down);
  ASSERT_TRUE(qtEventually([&] { return !panel.worker.sent().empty(); }));
  EXPECT_EQ(compactJson(std::get<SetOptionsRequest>(panel.worker.sent()[0]).toJson()),
            R"({"batteryFloor":20,"display":false,"minutes":60,"mode":"open"})");
  EXPECT_EQ(menu->property("currentIndex").toInt(), 2) << "the old floor until the worker says otherwise";

  Status higher = onBattery(kAwake);
  higher.batteryFloor = 20;
  panel.worker.hold(higher);
  EXPECT_EQ(menu->property("currentIndex").toInt(), 3) << "the new status";
  // kAwake differs in having no battery, which takes the menu away altogether.
  panel.worker.hold(kAwake);
  EXPECT_FALSE(menu->isVisible()) << "no battery";
}

TEST(PanelWindowTest, UpdatesQuitAndClosing) {
  ShownPanel panel(std::nullopt);
  panel.show();
  panel.click("checkForUpdates");
  EXPECT_TRUE(qtEventually([&] { return panel.updates.checks() == 1; }));
  panel.updates.setCanCheckForUpdates(false);
  EXPECT_FALSE(panel.item("checkForUpdates")->isEnabled());

  panel.click("quitButton");
  EXPECT_TRUE(qtEventually([&] { return panel.app.quits() == 1; }));
  // The shortcut is a second way to quit, so the count goes from 1 to 2.
  QTest::keyClick(&panel.window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(qtEventually([&] { return panel.app.quits() == 2; }));

  // Comes last, as it hides the window. No explanation or menu is open, so the key gets through to
  // the window.
  QTest::keyClick(&panel.window, Qt::Key_Escape);
  EXPECT_TRUE(qtEventually([&] { return !panel.window.isVisible(); }));
}

TEST(PanelWindowTest, OpenAtLoginShowsWhatIsOnDiskEachTimeThePanelIsShown) {
  ShownPanel panel(std::nullopt);
  panel.show();
  EXPECT_FALSE(panel.item("openAtLogin")->property("checked").toBool());
  panel.click("openAtLogin");
  ASSERT_TRUE(qtEventually([&] { return panel.loginItem.enabled(); })) << "works before the first status";
  EXPECT_TRUE(QFile::exists(panel.config.entry()));
  EXPECT_TRUE(panel.item("openAtLogin")->property("checked").toBool());

  panel.window.hide();
  // The entry goes while the panel is hidden, behind the login item's back, so the box can only be
  // right if showing the panel reads the disk again.
  ASSERT_TRUE(QFile::remove(panel.config.entry()));
  panel.show();
  EXPECT_TRUE(qtEventually([&] { return !panel.item("openAtLogin")->property("checked").toBool(); }));

  // A plain file in the folder's place makes writing the entry fail whatever rights the test runs
  // with, which taking away permissions would not do for root.
  ASSERT_TRUE(QDir(panel.config.autostart()).removeRecursively());
  panel.config.write(panel.config.autostart(), "a file where the folder belongs");
  panel.click("openAtLogin");
  ASSERT_TRUE(qtEventually([&] { return panel.item("loginProblem")->isVisible(); }));
  // Only the start is compared; what follows it is left open.
  EXPECT_TRUE(panel.item("loginProblem")->property("text").toString().startsWith("Linux did not allow this. "));
  EXPECT_FALSE(panel.item("openAtLogin")->property("checked").toBool());
}

// Dropped down from the icon the panel goes away like a menu; as a window of
// its own it stays until it is closed.
TEST(PanelWindowTest, ADropDownHidesOnEscapeAndFocusLossAWindowStays) {
  for (const PanelStyle style : {PanelStyle::DropDown, PanelStyle::Window}) {
    const bool hides = style == PanelStyle::DropDown;
    SCOPED_TRACE(hides ? "drop-down" : "window");
    ShownPanel panel(kAwake, std::nullopt, style);
    panel.show();
    // The window has to be active first, or there would be no focus to lose and activeChanged()
    // would not run.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel.window));
    QTest::keyClick(&panel.window, Qt::Key_Escape);
    // Escape has hidden the drop-down, so it is shown again for the second half. The ordinary
    // window goes on as it is; had Escape hidden it, the last check would fail.
    if (hides) {
      EXPECT_TRUE(qtEventually([&] { return !panel.window.isVisible(); }));
      panel.show();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&panel.window));
    }
    QWindow elsewhere;
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    // For the drop-down hides is true, so this waits until isVisible() is false. For the window
    // hides is false, so it holds as long as the window is visible.
    EXPECT_TRUE(qtEventually([&] { return panel.window.isVisible() != hides; }));
  }
}

TEST(PanelWindowTest, TheExplanationShowsTheWordsItIsGiven) {
  LoggedMessages messages;
  // A bare engine with no presenter: the component has to work from its three initial properties
  // alone. The caller owns what the component makes, and made is destroyed before the component
  // and the engine.
  QQmlEngine engine;
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/zuvo/app/qml/PasswordExplanation.qml")));
  std::unique_ptr<QObject> made(component.createWithInitialProperties(
      {{"title", "A title"}, {"text", "What happens next."}, {"note", "A note."}}));
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
  auto* item = qobject_cast<QQuickItem*>(made.get());
  ASSERT_NE(item, nullptr);
  for (const char* name : {"explanationTitle", "explanationText", "explanationNote"}) {
    auto* label = item->findChild<QQuickItem*>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_TRUE(label->isVisible()) << name;
  }
  EXPECT_EQ(item->findChild<QQuickItem*>("explanationTitle")->property("text"), "A title");
  EXPECT_EQ(item->findChild<QQuickItem*>("explanationText")->property("text"), "What happens next.");
  EXPECT_EQ(item->findChild<QQuickItem*>("explanationNote")->property("text"), "A note.");
  // Both signals are declared in QML and have no C++ member to point at, hence the string form.
  QSignalSpy proceeds(made.get(), SIGNAL(proceed()));
  QSignalSpy cancels(made.get(), SIGNAL(cancel()));
  for (const char* button : {"continueButton", "cancelButton"}) {
    QObject* found = item->findChild<QObject*>(button);
    ASSERT_NE(found, nullptr) << button;
    // The item is in no window, so the button's clicked signal is emitted directly instead of
    // through a mouse event.
    EXPECT_TRUE(QMetaObject::invokeMethod(found, "clicked"));
  }
  // One each after both buttons, so neither button sets off the other's signal.
  EXPECT_EQ(proceeds.count(), 1);
  EXPECT_EQ(cancels.count(), 1);
  EXPECT_EQ(messages.all(), std::vector<std::string>{});
}

// The machine is named by the presenter alone, so that no view can speak of a
// Mac to a Linux machine.
TEST(PanelWindowTest, NoViewNamesTheMachineItself) {
  int files = 0;
  // Files are read under ":/", the same resources the engine loads under "qrc:/". Only this folder
  // is searched, not folders below it.
  for (QDirIterator it(QStringLiteral(":/zuvo/app/qml"), {"*.qml"}, QDir::Files); it.hasNext();) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    // The raw source is searched, so the word is not allowed in a QML comment either.
    EXPECT_FALSE(text.contains("Mac")) << file.fileName().toStdString();
    ++files;
  }
  // Without this the test would pass with nothing checked if the folder were moved or not linked
  // in.
  EXPECT_GE(files, 2) << "Panel.qml and PasswordExplanation.qml";
}

}  // namespace
}  // namespace zuvo::app
