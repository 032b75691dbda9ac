#pragma once
// A keep-awake controller inside the test process, started as the worker
// starts it, over the process's simulated Mac (or a Power the test gives) and
// on a clock the test moves.
// Its runtime is on private pipes and never serves; requests go through the
// runtime's router, as served ones do.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "halvo/base/manual_timekeeper.hpp"
#include "halvo/base/stream.hpp"
#include "zuvo/worker/mac/mac_power.hpp"
#include "zuvo/worker/startup.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {

class LocalController {
 public:
  // The profile folder is the caller's: a settings file in it is loaded. The
  // controller acts on `power`, or on the simulated Mac without one.
  explicit LocalController(std::string folder, std::shared_ptr<Power> power = nullptr)
      : folder_(std::move(folder)), clock_(halvo::ManualTimekeeper::create(std::chrono::system_clock::now())) {
    (void)processMac();  // made and pointed to for the tools; the reference is not needed
    auto in = halvo::makePipe();
    auto out = halvo::makePipe();
    EXPECT_TRUE(in && out);
    halvo::WorkerOptions opts;
    opts.quiet = true;
    opts.in = std::make_shared<halvo::FdReader>(std::move(in->read));
    opts.out = std::make_shared<halvo::FdWriter>(std::move(out->write));
    keepIn_ = std::move(in->write);
    keepOut_ = std::move(out->read);
    worker_ = halvo::newWorker(std::move(opts));
    controller_ = startController(worker_, folder_, power ? std::move(power) : std::make_shared<MacPower>(currentUser), clock_);
  }
  // Ends any hold on the simulated Mac, as the worker does on its way out.
  ~LocalController() { controller_->shutdown(); }
  LocalController(const LocalController&) = delete;
  LocalController& operator=(const LocalController&) = delete;

  // Routes a request and returns its reply, or its failure's text.
  halvo::Result<Status> call(std::string_view name, std::string_view payload = "") {
    auto r = worker_->router().route(halvo::CancelToken(), name, payload);
    if (!r) return halvo::fail(r.error());
    Status st;
    if (auto d = halvo::json::decode(r->value_or(""), st); !d) return halvo::fail(d.error());
    return st;
  }
  // The status of a request that must succeed.
  Status ok(std::string_view name, std::string_view payload = "") {
    auto r = call(name, payload);
    EXPECT_TRUE(r) << name << " " << payload << ": " << r.error().text();
    return r.value_or(Status{});
  }
  // The status now.
  Status status() {
    Status st;
    controller_->state().change([&](Status& s) { st = s; });
    return st;
  }

  halvo::ManualTimekeeper& clock() { return *clock_; }
  std::string settingsFile() const { return folder_ + "/settings.json"; }

 private:
  std::string folder_;
  std::shared_ptr<halvo::ManualTimekeeper> clock_;
  halvo::UniqueFd keepIn_, keepOut_;
  std::shared_ptr<halvo::Worker> worker_;
  std::shared_ptr<Controller> controller_;
};

}  // namespace zuvo::testing
