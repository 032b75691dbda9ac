// The panel over the app's model and the real keep-awake worker on a
// simulated Mac.

#include "zuvo/app/panel_model_worker.hpp"

#include <gtest/gtest.h>

#include "halvo/testing/qt/qt_eventually.hpp"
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

}  // namespace
}  // namespace zuvo::app
