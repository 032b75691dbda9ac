// The app's model over the real keep-awake worker on a simulated Mac.

#include "zuvo/app/status_model.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "halvo/testing/qt/qt_eventually.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::app {
namespace {

using halvo::testing::qtEventually;

// A simulated Mac whose worker this process supervises: the environment the
// worker inherits points at the Mac and at a private home.
class AppMac {
 public:
  AppMac() {
    for (const std::string& entry : mac_.env()) {
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  ~AppMac() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  const zuvo::testing::SimMac& mac() const { return mac_; }

 private:
  zuvo::testing::SimMac mac_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(StatusModelTest, FollowsTheWorkerAndSendsItsRequests) {
  AppMac app;
  StatusModel model(HalvoWorkerAt{QStringLiteral(ZUVO_WORKER)});
  EXPECT_EQ(model.status(), Status{}) << "the blank status before the first";
  ASSERT_TRUE(qtEventually([&] { return model.hasStatus(); })) << model.problem().value_or("").toStdString();
  EXPECT_EQ(model.status().phase, "off");
  EXPECT_TRUE(model.status().hasLid);

  bool done = false;
  model.call(TurnOnRequest{}, Busy::Shown, [&] { done = true; });
  EXPECT_TRUE(model.isBusy("turnOn"));
  ASSERT_TRUE(qtEventually([&] { return model.status().on && model.status().phase == "awake"; }));
  EXPECT_TRUE(done);
  EXPECT_FALSE(model.isBusy());

  model.call(SetOptionsRequest{"open", false, 5000}, Busy::Shown, nullptr);
  ASSERT_TRUE(qtEventually([&] { return model.problem().has_value(); }));
  EXPECT_EQ(model.problem(), "The timer can be up to 24 hours.");

  app.mac().lid("close");
  ASSERT_TRUE(qtEventually([&] { return model.status().lidClosed; }));
  EXPECT_EQ(model.problem(), std::nullopt) << "a new status clears the problem";
  model.stop();
}

}  // namespace
}  // namespace zuvo::app
