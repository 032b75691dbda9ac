#pragma once
// Test support: a D-Bus daemon of the test's own, a system bus or a session
// bus, that lets everyone own and call everything and activates nothing, so
// that no service of the machine ever starts on it and the machine's own buses
// are never touched. The daemon ends with the object. Header only.

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/base/process.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo::testing {

class PrivateBus {
 public:
  enum class Kind { System, Session };

  explicit PrivateBus(Kind kind) {
    const char* type = kind == Kind::System ? "system" : "session";
    const std::string config = dir_.path() + "/bus.conf";
    std::ofstream(config) << fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{}</type>
  <listen>unix:path={}/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)",
                                         type, dir_.path());
    auto child = Child::spawn({.path = "/usr/bin/dbus-daemon",
                               .args = {"--config-file=" + config, "--nofork", "--print-address=1"},
                               .out = Stdio::Pipe,
                               .err = Stdio::Null});
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return;
    daemon_.emplace(std::move(*child));
    // The address comes once the daemon listens.
    char c;
    while (::read(daemon_->stdoutPipe().get(), &c, 1) == 1 && c != '\n') address_.push_back(c);
    EXPECT_FALSE(address_.empty()) << "dbus-daemon for a " << type << " bus said no address";
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::optional<Child> daemon_;  // killed and reaped with the object
  std::string address_;
};

}  // namespace halvo::testing
