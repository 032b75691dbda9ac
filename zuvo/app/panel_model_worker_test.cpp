// The panel over the app's model and the real keep-awake worker on a
// simulated Mac.

#include "zuvo/app/panel_model_worker.hpp"

#include <signal.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "zuvo/app/menu_bar_item.hpp"
#include "zuvo/app/panel_presenter.hpp"
#include "zuvo/app/testing/app_mac.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::qtEventually;
using testing::AppMac;

TEST(ModelPanelWorkerTest, ThePanelFollowsTheWorkerItDrives) {
  AppMac app;
  StatusModel model(HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)});
  ModelPanelWorker worker(model);
  PanelPresenter presenter(worker);
  EXPECT_FALSE(presenter.switchEnabled()) << "no status yet";
  EXPECT_EQ(presenter.description(), "Starting the worker.");
  ASSERT_TRUE(qtEventually([&] { return presenter.switchEnabled(); })) << presenter.problem().toStdString();
  EXPECT_FALSE(presenter.on());

  presenter.setSwitch(true);
  ASSERT_TRUE(qtEventually([&] { return presenter.on(); }));
  presenter.chooseDuration(1);
  ASSERT_TRUE(qtEventually([&] { return presenter.minutes() == 60; }));
  EXPECT_EQ(presenter.selectedDuration(), 1);
  EXPECT_TRUE(presenter.description().contains("On until ")) << presenter.description().toStdString();

  model.call(SetOptionsRequest{Status::Mode::Open, false, 5000}, Busy::Shown, nullptr);
  ASSERT_TRUE(qtEventually([&] { return presenter.hasProblem(); }));
  EXPECT_EQ(presenter.problem(), "The timer can be up to 24 hours.");

  presenter.setSwitch(false);
  ASSERT_TRUE(qtEventually([&] { return !presenter.on(); }));
  EXPECT_TRUE(presenter.description().startsWith("The Mac sleeps as usual.")) << presenter.description().toStdString();
  model.stop();
}

// On a Mac with a battery the panel offers the floor; the worker keeps the
// floor chosen there, says it in the description, and weighs the charge
// against it at the next turn-on.
TEST(ModelPanelWorkerTest, ThePanelChoosesTheFloorTheWorkerKeeps) {
  AppMac app;
  app.mac().power("battery");
  app.mac().battery("15");
  StatusModel model(HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)});
  ModelPanelWorker worker(model);
  PanelPresenter presenter(worker);
  ASSERT_TRUE(qtEventually([&] { return presenter.switchEnabled(); })) << presenter.problem().toStdString();
  EXPECT_TRUE(presenter.batteryFloorShown());
  ASSERT_EQ(presenter.batteryFloors().at(2), "10 %");
  EXPECT_EQ(presenter.selectedBatteryFloor(), 2);

  presenter.setSwitch(true);
  ASSERT_TRUE(qtEventually([&] { return presenter.on(); }));
  EXPECT_TRUE(presenter.description().endsWith("Turns off below 10 %.")) << presenter.description().toStdString();
  presenter.setSwitch(false);
  ASSERT_TRUE(qtEventually([&] { return !presenter.on(); }));

  presenter.chooseBatteryFloor(3);
  ASSERT_TRUE(qtEventually([&] { return presenter.selectedBatteryFloor() == 3; }));
  EXPECT_EQ(presenter.batteryFloors().at(3), "20 %");
  presenter.setSwitch(true);
  ASSERT_TRUE(qtEventually([&] { return presenter.hasProblem(); }));
  EXPECT_EQ(presenter.problem(), "The battery is at 15 %. zuvo keeps this Mac awake on battery only above 20 %.");
  EXPECT_FALSE(presenter.on());
  model.stop();
}

// What a person sees at one moment: the panel's description and switch, and
// the icon.
struct Seen {
  QString description;
  bool switchEnabled = false;
  bool on = false;
  QString icon;
};

TEST(ModelPanelWorkerTest, AKilledWorkerShowsAsNoWorkerUntilTheRestartedOneReports) {
  AppMac app;
  StatusModel model(HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)});
  ModelPanelWorker worker(model);
  PanelPresenter presenter(worker);
  MenuBarItem icon;
  icon.follow(model);
  ASSERT_TRUE(qtEventually([&] { return presenter.switchEnabled(); })) << presenter.problem().toStdString();
  presenter.setSwitch(true);
  ASSERT_TRUE(qtEventually([&] { return presenter.on(); }));
  EXPECT_EQ(icon.symbolName(), MenuBarItem::kOn);
  EXPECT_TRUE(presenter.description().startsWith("The Mac stays awake")) << presenter.description().toStdString();
  // The worker holds the Mac with a caffeinate that watches the worker's process.
  const pid_t workerPid = static_cast<pid_t>(app.mac().holding(1).at(0).watch);
  ASSERT_GT(workerPid, 0);

  // Every change from here on, as it is seen.
  std::vector<Seen> seen;
  const auto look = [&] {
    seen.push_back({presenter.description(), presenter.switchEnabled(), presenter.on(), icon.symbolName()});
  };
  for (auto signal :
       {&PanelPresenter::descriptionChanged, &PanelPresenter::switchEnabledChanged, &PanelPresenter::onChanged})
    QObject::connect(&presenter, signal, &presenter, look);
  QObject::connect(&icon, &MenuBarItem::symbolNameChanged, &icon, look);

  ASSERT_EQ(::kill(workerPid, SIGKILL), 0);
  // The restarted worker's first status enables the switch again: nothing
  // holds the Mac any more, and it says off.
  ASSERT_TRUE(qtEventually([&] { return !seen.empty() && seen.back().switchEnabled; }));
  app.mac().holding(0);
  EXPECT_FALSE(presenter.on());

  const auto noWorker = std::ranges::find_if(seen, [](const Seen& s) {
    return s.description == "Starting the worker." && !s.switchEnabled && !s.on &&
           s.icon == QLatin1String(MenuBarItem::kOff);
  });
  ASSERT_NE(noWorker, seen.end()) << "first seen after the kill: " << seen.front().description.toStdString();
  // Before that, nothing new was shown: the first change after the kill is on its way to it.
  EXPECT_TRUE(std::none_of(seen.begin(), noWorker, [](const Seen& s) { return s.switchEnabled; }));
  EXPECT_FALSE(presenter.hasProblem()) << presenter.problem().toStdString();
  model.stop();
}

}  // namespace
}  // namespace zuvo::app
