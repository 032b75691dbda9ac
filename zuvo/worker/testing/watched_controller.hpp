#pragma once
// A controller inside the test process on an in-memory machine, its profile
// folder in memory and its lid watch running: the watch follows the machine
// before the test changes it. Closed-lid use is granted without a prompt.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "halvo/testing/eventually.hpp"
#include "halvo/testing/worker_process.hpp"
#include "zuvo/worker/testing/fake_power.hpp"
#include "zuvo/worker/testing/local_controller.hpp"

namespace zuvo::testing {

class WatchedController {
 public:
  static constexpr auto kSettle = std::chrono::seconds(10);

  WatchedController(std::shared_ptr<FakePower> power, Charge charge) : power_(std::move(power)) {
    power_->setCharge(charge);
    power_->setLidAccess({LidAccess::Granted, {}});
    c_.emplace(dir_.path(), power_);
    c_->startWatch();
    EXPECT_TRUE(halvo::testing::eventually([&] { return power_->watches() == 1; }, kSettle,
                                           std::chrono::milliseconds(1)));
  }

  // Waits until the status satisfies `pred`.
  bool until(const std::function<bool(const Status&)>& pred) {
    return halvo::testing::eventually([&] { return pred(c_->status()); }, kSettle, std::chrono::milliseconds(1));
  }

  std::shared_ptr<FakePower> power_;
  TempDir dir_{TempDir::Where::Memory};
  std::optional<LocalController> c_;
};

}  // namespace zuvo::testing
