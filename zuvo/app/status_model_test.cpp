// The app's model over the real keep-awake worker on a simulated Mac.
//
// Like every case that starts a worker through libhalvo, this one needs a
// process of its own, as ctest runs it: the bridge keeps one latest state per
// process, so a model made after another one's worker has stopped starts from
// that worker's last state, and the stopped model's event wait still takes the
// next event.

#include "zuvo/app/status_model.hpp"

#include <gtest/gtest.h>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "zuvo/app/testing/app_mac.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::qtEventually;
using testing::AppMac;

TEST(StatusModelTest, FollowsTheWorkerAndSendsItsRequests) {
  AppMac app;
  StatusModel model(HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)});
  EXPECT_EQ(model.status(), Status{}) << "the blank status before the first";
  ASSERT_TRUE(qtEventually([&] { return model.hasStatus(); })) << model.problem().value_or("").toStdString();
  EXPECT_EQ(model.status().phase, Status::Phase::Off);
  EXPECT_TRUE(model.status().hasLid);

  bool done = false;
  model.call(TurnOnRequest{}, Busy::Shown, [&] { done = true; });
  EXPECT_TRUE(model.isBusy("turnOn"));
  ASSERT_TRUE(qtEventually([&] { return model.status().on && model.status().phase == Status::Phase::Awake; }));
  EXPECT_TRUE(done);
  EXPECT_FALSE(model.isBusy());

  model.call(SetOptionsRequest{Status::Mode::Open, false, 5000}, Busy::Shown, nullptr);
  ASSERT_TRUE(qtEventually([&] { return model.problem().has_value(); }));
  EXPECT_EQ(model.problem(), "The timer can be up to 24 hours.");

  app.mac().lid("close");
  ASSERT_TRUE(qtEventually([&] { return model.status().lidClosed; }));
  EXPECT_EQ(model.problem(), std::nullopt) << "a new status clears the problem";
  model.stop();
}

}  // namespace
}  // namespace zuvo::app
