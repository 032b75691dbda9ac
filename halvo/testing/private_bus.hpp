#pragma once
// Test support: a D-Bus daemon of the test's own, a system bus or a session
// bus, that lets everyone own and call everything and activates nothing, so
// that no service of the machine ever starts on it and the machine's own buses
// are never touched. The daemon ends with the object, and so does each
// dbusmock service started on it through startMock. Header only.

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
#include "halvo/testing/worker_process.hpp"

namespace halvo::testing {

// Starts a program of a test's bus; one that cannot start ends the test run,
// since nothing after it could mean anything.
inline Child startForBus(const std::string& path, const std::vector<std::string>& args,
                         std::optional<std::vector<std::string>> env = std::nullopt, Stdio out = Stdio::Null,
                         Stdio err = Stdio::Inherit) {
  auto child = Child::spawn({.path = path, .args = args, .env = std::move(env), .out = out, .err = err});
  EXPECT_TRUE(child) << child.error().text();
  if (!child) std::abort();
  return std::move(*child);
}

class PrivateBus {
 public:
  enum class Kind { System, Session };

  explicit PrivateBus(Kind kind) : kind_(kind) {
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
  // The environment entry that puts a process on this bus.
  std::string envEntry() const {
    return (kind_ == Kind::System ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_;
  }

  // Starts `python3 -m dbusmock ARGS` on this bus with the environment `env`,
  // its entry for this bus replaced by this bus's; the caller waits for its name.
  Child startMock(std::vector<std::string> args, std::vector<std::string> env) const {
    args.insert(args.begin(), {"-m", "dbusmock", kind_ == Kind::System ? "--system" : "--session"});
    const std::string entry = envEntry();
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(entry.substr(0, entry.find('=') + 1)); });
    env.push_back(entry);
    // Debian's python3, whose modules include dbusmock, whatever is first on PATH.
    return startForBus("/usr/bin/python3", args, std::move(env));
  }

 private:
  Kind kind_;
  TempDir dir_;
  std::optional<Child> daemon_;  // killed and reaped with the object
  std::string address_;
};

}  // namespace halvo::testing
