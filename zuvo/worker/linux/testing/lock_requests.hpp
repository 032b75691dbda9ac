#pragma once
// Test support: the lock requests that reach logind on a bus, seen as
// `busctl monitor` sees them, with what each asks for and whether it lets
// logind have polkit ask the user first (the message's
// allow-interactive-authorization flag, which logind's answer does not show).

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zuvo/worker/linux/logind.hpp"

namespace zuvo::testing {

struct LockRequest {
  std::string what;
  bool interactive = false;
};

class LockRequests {
 public:
  explicit LockRequests(const std::string& busAddress) {
    becomeMonitor(busAddress);
    watch_ = std::thread([this] { watch(); });
  }
  ~LockRequests() {
    stop_ = true;
    if (watch_.joinable()) watch_.join();
    sd_bus_flush_close_unref(bus_);
  }
  LockRequests(const LockRequests&) = delete;
  LockRequests& operator=(const LockRequests&) = delete;

  std::vector<LockRequest> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  void becomeMonitor(const std::string& busAddress) {
    ASSERT_GE(sd_bus_new(&bus_), 0);
    ASSERT_GE(sd_bus_set_address(bus_, busAddress.c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(bus_, 1), 0);
    ASSERT_GE(sd_bus_set_monitor(bus_, 1), 0);
    ASSERT_GE(sd_bus_start(bus_), 0);
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus.Monitoring", "BecomeMonitor"),
              0);
    std::string rule = fmt::format("type='method_call',interface='{}',member='Inhibit'", logind::kManager.interface);
    EXPECT_GE(sd_bus_message_append(m, "asu", 1, rule.c_str(), 0u), 0);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    int r = sd_bus_call(bus_, m, 0, &e, nullptr);
    sd_bus_message_unref(m);
    EXPECT_GE(r, 0) << (e.message ? e.message : "BecomeMonitor failed");
    sd_bus_error_free(&e);
  }

  void watch() {
    while (!stop_ && bus_) {
      sd_bus_message* m = nullptr;
      int r = sd_bus_process(bus_, &m);
      if (r < 0) return;
      if (m) {
        record(m);
        sd_bus_message_unref(m);
        continue;
      }
      // A short wait, so that the end of the test is seen soon.
      if (r == 0 && sd_bus_wait(bus_, 50'000) < 0) return;
    }
  }
  void record(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0) return;
    const char* what = nullptr;
    if (sd_bus_message_read(m, "s", &what) < 0) return;
    std::lock_guard lk(mu_);
    seen_.push_back({what, sd_bus_message_get_allow_interactive_authorization(m) > 0});
  }

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mu_;
  std::vector<LockRequest> seen_;
  std::thread watch_;
};

}  // namespace zuvo::testing
