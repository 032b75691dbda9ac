#pragma once
// A D-Bus bus of a test's own, and dbusmock's services on it: a dbus-daemon
// that lets everyone own and call everything and activates nothing, so no
// service of the machine ever starts on it. Each process started here ends
// with its object (halvo::Child kills and reaps it); the machine's own buses
// are never touched.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/base/process.hpp"

namespace zuvo::testing {

// Starts a program of a test's bus; one that cannot start ends the test run,
// since nothing after it could mean anything.
inline halvo::Child startForBus(const std::string& path, const std::vector<std::string>& args,
                                std::optional<std::vector<std::string>> env = std::nullopt,
                                halvo::Stdio out = halvo::Stdio::Null, halvo::Stdio err = halvo::Stdio::Inherit) {
  auto child = halvo::Child::spawn({.path = path, .args = args, .env = std::move(env), .out = out, .err = err});
  EXPECT_TRUE(child) << child.error().text();
  if (!child) std::abort();
  return std::move(*child);
}

enum class BusType { Session, System };

class PrivateBus {
 public:
  // The daemon listens on a socket in `folder`, which outlives the bus.
  PrivateBus(const std::string& folder, BusType type) : type_(type) {
    const std::string name = type == BusType::System ? "system" : "session";
    const std::string config = folder + "/" + name + ".conf";
    std::ofstream(config) << fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{}</type>
  <listen>unix:path={}/{}.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)",
                                         name, folder, name);
    daemon_ = startForBus("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"},
                          std::nullopt, halvo::Stdio::Pipe, halvo::Stdio::Null);
    // The address comes once the daemon listens.
    char c;
    while (::read(daemon_->stdoutPipe().get(), &c, 1) == 1 && c != '\n') address_.push_back(c);
    EXPECT_FALSE(address_.empty()) << "dbus-daemon for the " << name << " bus said no address";
  }

  const std::string& address() const { return address_; }
  // The environment entry that puts a process on this bus.
  std::string envEntry() const {
    return (type_ == BusType::System ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_;
  }

  // Starts `python3 -m dbusmock ARGS` on this bus with the environment `env`,
  // its entry for this bus replaced by this bus's; the caller waits for its name.
  halvo::Child startMock(std::vector<std::string> args, std::vector<std::string> env) const {
    args.insert(args.begin(), {"-m", "dbusmock", type_ == BusType::System ? "--system" : "--session"});
    const std::string entry = envEntry();
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(entry.substr(0, entry.find('=') + 1)); });
    env.push_back(entry);
    // Debian's python3, whose modules include dbusmock, whatever is first on PATH.
    return startForBus("/usr/bin/python3", args, std::move(env));
  }

 private:
  BusType type_;
  std::optional<halvo::Child> daemon_;
  std::string address_;
};

}  // namespace zuvo::testing
