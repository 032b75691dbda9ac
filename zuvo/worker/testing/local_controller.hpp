#pragma once
// A keep-awake controller inside the test process, started as the worker
// starts it, over a simulated Mac (or a Power the test gives) and on a clock
// the test moves. Several live side by side, each on its own machine. Its
// tasks are counted, so a test can wait until each has ended or waits for
// something the test decides.
// Its runtime is on private pipes. Requests go through the runtime's router,
// as served ones do; once the test calls serve(), the runtime serves its pipes
// as the worker program serves standard input and output, and requests can
// also be lines the test writes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "halvo/base/manual_timekeeper.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/testing/worker_process.hpp"
#include "halvo/wire/envelope.hpp"
#include "zuvo/worker/mac/mac_power.hpp"
#include "zuvo/worker/startup.hpp"
#include "zuvo/worker/testing/counted_tasks.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo::testing {

class LocalController {
 public:
  // The profile folder is the caller's: a settings file in it is loaded. The
  // controller acts on `power`, or, without one, on a simulated Mac of its own.
  explicit LocalController(std::string folder, std::shared_ptr<Power> power = nullptr)
      : folder_(std::move(folder)) {
    if (!power) {
      const SimMac& mac = ownMac_.emplace();
      power = std::make_shared<MacPower>(mac.system(), currentUser);
    }
    start(std::move(power));
  }
  // Acts on `mac`, which outlives the controller.
  LocalController(std::string folder, const SimMac& mac) : folder_(std::move(folder)) {
    start(std::make_shared<MacPower>(mac.system(), currentUser));
  }
  // Stops the lid watch and ends any hold on its machine, as the worker does on its way out.
  ~LocalController() {
    if (serving_.joinable()) {
      endInput();
      serving_.join();
    }
    stopWatch_.fire();
    controller_->shutdown();
    if (replies_) {
      // The reply pipe ends once the runtime, its only writer, is gone.
      controller_.reset();
      worker_.reset();
      replies_.reset();
    }
  }
  LocalController(const LocalController&) = delete;
  LocalController& operator=(const LocalController&) = delete;

  // Serves the runtime's pipes from now on, until endInput().
  void serve() {
    replies_ = std::make_unique<halvo::testing::LineCollector>(std::move(keepOut_));
    serving_ = std::thread([w = worker_] { EXPECT_TRUE(w->serve()); });
  }
  // Writes a line to the served runtime's input.
  bool send(std::string_view line) {
    std::string s(line);
    s += '\n';
    return keepIn_ && static_cast<bool>(halvo::writeAll(keepIn_.get(), s));
  }
  // The served runtime's reply to request `id`, once it comes within `patience`.
  std::optional<halvo::Envelope> reply(std::uint64_t id, halvo::Duration patience = halvo::testing::kPatience) {
    auto isReply = [id](const std::string& line) {
      auto e = halvo::decodeEnvelope(line);
      return e && e->kind == halvo::kind::kReply && e->id == id;
    };
    auto line = replies_->take(isReply, patience);
    if (!line) return std::nullopt;
    return halvo::decodeEnvelope(*line).value_or(halvo::Envelope{});
  }
  // Ends the served runtime's input, as a supervisor does.
  void endInput() { keepIn_.reset(); }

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

  // Starts the lid watch, as the worker does; it is one of the tasks counted.
  void startWatch() { controller_->startWatch(stopWatch_); }
  // The controller's tasks that have started and not ended.
  int tasksRunning() const { return tasks_.running(); }

  halvo::ManualTimekeeper& clock() { return *clock_; }
  std::string settingsFile() const { return folder_ + "/settings.json"; }
  std::string flagFile() const { return folder_ + "/awake"; }

 private:
  void start(std::shared_ptr<Power> power) {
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
    controller_ = startController(worker_, folder_, std::move(power), clock_, tasks_.starter());
  }

  std::optional<SimMac> ownMac_;  // first: the controller acts on it to its end
  std::string folder_;
  std::shared_ptr<halvo::ManualTimekeeper> clock_ = halvo::ManualTimekeeper::create(std::chrono::system_clock::now());
  CountedTasks tasks_;
  halvo::Signal stopWatch_;
  halvo::UniqueFd keepIn_, keepOut_;
  std::shared_ptr<halvo::Worker> worker_;
  std::shared_ptr<Controller> controller_;
  std::unique_ptr<halvo::testing::LineCollector> replies_;  // once served
  std::thread serving_;
};

}  // namespace zuvo::testing
