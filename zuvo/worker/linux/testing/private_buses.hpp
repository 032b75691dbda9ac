#pragma once
// Test support for the Linux backend: a system bus and a session bus of the
// test's own (PrivateBus), with the services the backend talks to:
// dbusmock's logind, UPower and polkit on the system bus, and
// desktop_mock.py's portal, power-management and screen-saver inhibits on
// the session bus. Everything is started by the fixture and ended
// with it; the machine's own buses are never touched.

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halvo/base/process.hpp"
#include "halvo/testing/eventually.hpp"
#include "halvo/testing/private_bus.hpp"
#include "halvo/testing/worker_process.hpp"
#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/linux/logind.hpp"
#include "zuvo/worker/linux/upower_charge.hpp"
#include "zuvo/worker/linux/upower_lid.hpp"

namespace zuvo::testing {

inline constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
// The methods the tests add to a mock of their own.
inline constexpr const char* kTestIface = "org.zuvo.Test";

// What the desktop mock holds: the service, what (the portal's flags, or who
// asked), and why.
struct DesktopHold {
  std::string service, what, why;
  bool operator==(const DesktopHold&) const = default;
};

// What polkit answers for logind's lid actions (logind::kLidActions).
enum class Polkit {
  Allows,              // authorised
  ChallengePassed,     // a challenge; asked again letting its agent ask the user, authorised
  ChallengeCancelled,  // a challenge; asked again letting its agent ask the user, not authorised
  Refuses,             // not authorised, no challenge
  Absent,              // no polkit on the bus
};

class PrivateBuses {
 public:
  struct Options {
    bool lidPresent = true;
    bool lidClosed = false;
    Polkit polkit = Polkit::Allows;
    // The session's services: any of "portal", "power", "screensaver".
    std::vector<std::string> desktop = {"portal", "screensaver"};
    // UPower on the bus from the start; else startUPower() brings it.
    bool upower = true;
  };

  PrivateBuses() : PrivateBuses(Options{}) {}
  explicit PrivateBuses(const Options& o) : options_(o) {
    system_.emplace(halvo::testing::PrivateBus::Kind::System);
    session_.emplace(halvo::testing::PrivateBus::Kind::Session);
    startLogind();
    if (o.upower) startUPower();
    if (o.polkit != Polkit::Absent) {
      mocks_.push_back(startMock({"-t", "polkitd"}, logind::kPolkit.service));
      answerLidLocks(o.polkit);
    }
    std::vector<std::string> desktopArgs = o.desktop;
    mocks_.push_back(halvo::testing::startForBus(std::string(ZUVO_LINUX_MOCKS) + "/desktop_mock.py", desktopArgs));
    waitForName(dbus::BusKind::Session, "org.zuvo.Test");
  }
  ~PrivateBuses() {
    // The services first, then their buses.
    logind_.reset();
    upower_.reset();
    mocks_.clear();
    session_.reset();
    system_.reset();
  }
  PrivateBuses(const PrivateBuses&) = delete;
  PrivateBuses& operator=(const PrivateBuses&) = delete;

  // The environment that puts a process on these buses.
  std::vector<std::string> env() const {
    return {system_->envEntry(), session_->envEntry()};
  }
  const std::string& systemAddress() const { return system_->address(); }
  // Puts this process on them.
  void pointHere() const {
    EXPECT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", system_->address().c_str(), 1), 0);
    EXPECT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1), 0);
  }

  dbus::Bus bus(dbus::BusKind kind) const {
    pointHere();
    auto b = dbus::Bus::open(kind);
    EXPECT_TRUE(b) << b.error().text();
    return std::move(*b);
  }

  std::vector<logind::Inhibitor> inhibitors() const {
    auto bus = this->bus(dbus::BusKind::System);
    auto list = logind::listInhibitors(bus);
    EXPECT_TRUE(list) << list.error().text();
    return list.value_or(std::vector<logind::Inhibitor>{});
  }
  // The locks of one kind (logind's "what"), once there are n of them.
  std::vector<logind::Inhibitor> locks(std::string_view what, std::size_t n) const {
    std::vector<logind::Inhibitor> found;
    bool got = halvo::testing::eventually([&] {
      found.clear();
      for (auto& i : inhibitors())
        if (i.what == what) found.push_back(i);
      return found.size() == n;
    });
    EXPECT_TRUE(got) << n << " locks on " << what << ", found " << found.size();
    return found;
  }
  // Waits until logind holds no lock at all.
  bool noLocks() const {
    return halvo::testing::eventually([&] { return inhibitors().empty(); });
  }

  std::vector<DesktopHold> desktopHolds() const {
    auto bus = this->bus(dbus::BusKind::Session);
    std::vector<DesktopHold> out;
    auto reply = bus.call({"org.zuvo.Test", "/test", "org.zuvo.Test"}, "Held", "");
    EXPECT_TRUE(reply) << reply.error().text();
    if (!reply) return out;
    EXPECT_GE(sd_bus_message_enter_container(reply->get(), 'a', "(sss)"), 0);
    const char *service, *what, *why;
    while (sd_bus_message_read(reply->get(), "(sss)", &service, &what, &why) > 0) out.push_back({service, what, why});
    return out;
  }
  // Waits until the desktop holds exactly `want`, in any order.
  bool desktopHolds(std::vector<DesktopHold> want) const {
    auto sorted = [](std::vector<DesktopHold> v) {
      std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.service < b.service; });
      return v;
    };
    want = sorted(want);
    bool got = halvo::testing::eventually([&] { return sorted(desktopHolds()) == want; });
    if (!got) {
      for (const auto& h : desktopHolds()) ADD_FAILURE() << "held: " << h.service << " " << h.what << " " << h.why;
    }
    return got;
  }

  // Moves the lid as the switch does: UPower's property, with its change signal.
  void setLid(bool closed) const {
    auto bus = this->bus(dbus::BusKind::System);
    dbus::Target props{upower::kUPower.service, upower::kUPower.path, "org.freedesktop.DBus.Properties"};
    auto r = bus.call(props, "Set", "ssv", upower::kUPower.interface, "LidIsClosed", "b", closed ? 1 : 0);
    EXPECT_TRUE(r) << r.error().text();
  }

  // Pulls the power cord out (true) or plugs it in: UPower's OnBattery, with
  // its change signal.
  void setOnBattery(bool on) const {
    auto bus = this->bus(dbus::BusKind::System);
    dbus::Target props{upower::kUPower.service, upower::kUPower.path, "org.freedesktop.DBus.Properties"};
    auto r = bus.call(props, "Set", "ssv", upower::kUPower.interface, "OnBattery", "b", on ? 1 : 0);
    EXPECT_TRUE(r) << r.error().text();
  }
  // Gives UPower's display device a battery charged to `percent`, or takes
  // the battery away (none), each property with its change signal.
  void setBattery(std::optional<double> percent) const {
    auto bus = this->bus(dbus::BusKind::System);
    // UPower's device types: 2 a battery, 0 unknown.
    auto r = bus.call(upowerMock(), "SetDeviceProperties", "oa{sv}", upower::kDisplayDevice.path, 3, "IsPresent",
                      "b", percent ? 1 : 0, "Type", "u", percent ? 2u : 0u, "Percentage", "d", percent.value_or(0.0));
    EXPECT_TRUE(r) << r.error().text();
  }
  // The charge moves, and only it.
  void setPercentage(double percent) const {
    auto bus = this->bus(dbus::BusKind::System);
    auto r = bus.call(upowerMock(), "SetDeviceProperties", "oa{sv}", upower::kDisplayDevice.path, 1, "Percentage",
                      "d", percent);
    EXPECT_TRUE(r) << r.error().text();
  }

  // How often logind was asked to suspend.
  std::size_t suspends() const {
    auto bus = this->bus(dbus::BusKind::System);
    dbus::Target mock{logind::kManager.service, logind::kManager.path, kMockIface};
    auto reply = bus.call(mock, "GetMethodCalls", "s", "Suspend");
    EXPECT_TRUE(reply) << reply.error().text();
    if (!reply) return 0;
    std::size_t n = 0;
    EXPECT_GE(sd_bus_message_enter_container(reply->get(), 'a', "(tav)"), 0);
    while (sd_bus_message_skip(reply->get(), "(tav)") > 0) n++;
    return n;
  }

  // Makes logind refuse every lock, as it does when polkit says no.
  void refuseLocks() const { refuse("Inhibit", "ssss", "h"); }
  // Makes logind refuse to suspend, as it does when polkit says no.
  void refuseSuspend() const { refuse("Suspend", "b", ""); }

  // Starts logind: dbusmock's, whose locks can be dropped (dropLocks), and
  // waits for it on the bus.
  void startLogind() {
    logind_ = startMock({"-t", "logind"}, logind::kManager.service);
    keepLockEnds();
  }
  // Ends logind, and with it the locks it held, and waits for it to leave the
  // bus, as a logind that restarts does.
  void stopLogind() {
    logind_.reset();
    waitForName(dbus::BusKind::System, logind::kManager.service, Presence::Gone);
  }
  // Starts UPower with the lid of the options and waits for it on the bus.
  void startUPower() {
    upower_ = startMock({"-t", "upower", "-p",
                         fmt::format(R"({{"LidIsPresent": {}, "LidIsClosed": {}}})",
                                     options_.lidPresent ? "true" : "false", options_.lidClosed ? "true" : "false")},
                        upower::kUPower.service);
  }

  // Makes logind let go of every lock it holds, closing its end of each
  // lock's descriptor, while it stays on the bus.
  void dropLocks() const {
    auto bus = this->bus(dbus::BusKind::System);
    auto r = bus.call({logind::kManager.service, logind::kManager.path, kTestIface}, "DropLocks", "");
    EXPECT_TRUE(r) << r.error().text();
  }

  // Ends the system bus; its services end with it, as dbusmock's leave when
  // their bus does.
  void endSystemBus() { system_.reset(); }

  // Ends the session bus and what runs on it, as a desktop session's end does.
  void endSession() {
    mocks_.pop_back();
    session_.reset();
  }

 private:
  static dbus::Target upowerMock() { return {upower::kUPower.service, upower::kUPower.path, kMockIface}; }

  // Makes logind's method (with its in and out signatures) answer "Access denied".
  void refuse(const char* method, const char* in, const char* out) const {
    auto bus = this->bus(dbus::BusKind::System);
    dbus::Target mock{logind::kManager.service, logind::kManager.path, kMockIface};
    auto r = bus.call(mock, "AddMethod", "sssss", logind::kManager.interface, method, in, out,
                      "raise dbus.exceptions.DBusException('Access denied', "
                      "name='org.freedesktop.DBus.Error.AccessDenied')");
    EXPECT_TRUE(r) << r.error().text();
  }

  std::vector<std::string> mockEnv() const {
    auto e = halvo::testing::childEnv(dir_.path() + "/home", env());
    return e;
  }

  // Starts `python3 -m dbusmock ARGS` on the system bus and waits for its name.
  halvo::Child startMock(std::vector<std::string> args, const char* name) {
    auto mock = system_->startMock(std::move(args), mockEnv());
    waitForName(dbus::BusKind::System, name);
    return mock;
  }

  enum class Presence { There, Gone };
  void waitForName(dbus::BusKind kind, const char* name, Presence want = Presence::There) {
    bool reached = halvo::testing::eventually(
        [&] {
          auto bus = this->bus(kind);
          auto r = bus.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"}, "NameHasOwner",
                            "s", name);
          int has = 0;
          return r && r->read("b", &has) && (has != 0) == (want == Presence::There);
        },
        halvo::testing::kPatience, std::chrono::milliseconds(20));
    ASSERT_TRUE(reached) << name << (want == Presence::There ? " never came on the bus" : " never left the bus");
  }

  // dbusmock's logind keeps its ends of the locks' descriptors to itself; in
  // its place, an Inhibit that keeps them where DropLocks can close them, and
  // that, as logind does, forgets a lock whose holder closed its end.
  void keepLockEnds() {
    auto bus = this->bus(dbus::BusKind::System);
    dbus::Target mock{logind::kManager.service, logind::kManager.path, kMockIface};
    auto r = bus.call(mock, "AddMethod", "sssss", logind::kManager.interface, "Inhibit", "ssss", "h", R"(import sys
from gi.repository import GLib
m = sys.modules['dbusmock.mockobject']
if not hasattr(m, 'inhibitors'):
    m.inhibitors = []
if not hasattr(m, 'lock_ends'):
    m.lock_ends = {}
end, given = os.pipe()
lock = (args[0], args[1], args[2], args[3], 1000, 123456)
def dropped(fd, cond, m=m, lock=lock):
    m.lock_ends.pop(fd, None)
    os.close(fd)
    m.inhibitors.remove(lock)
    return False
m.inhibitors.append(lock)
m.lock_ends[end] = (lock, GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, end, GLib.IO_HUP, dropped))
ret = dbus.types.UnixFd(given)
os.close(given)
)");
    ASSERT_TRUE(r) << r.error().text();
    r = bus.call(mock, "AddMethod", "sssss", kTestIface, "DropLocks", "", "", R"(import sys
from gi.repository import GLib
m = sys.modules['dbusmock.mockobject']
for end, (lock, source) in list(getattr(m, 'lock_ends', {}).items()):
    GLib.source_remove(source)
    os.close(end)
    m.inhibitors.remove(lock)
m.lock_ends = {}
)");
    ASSERT_TRUE(r) << r.error().text();
  }

  // dbusmock's polkitd answers yes or no, never with a challenge: for one,
  // its CheckAuthorization is replaced. args[3] is the call's flags, 1 for
  // AllowUserInteraction.
  void answerLidLocks(Polkit polkit) {
    auto bus = this->bus(dbus::BusKind::System);
    dbus::Target mock{logind::kPolkit.service, logind::kPolkit.path, kMockIface};
    halvo::Result<dbus::Reply> r = halvo::fail(halvo::Error("no answer set"));
    switch (polkit) {
      case Polkit::Allows:
        r = bus.call(mock, "SetAllowed", "as", 2, logind::kLidActions[0], logind::kLidActions[1]);
        break;
      case Polkit::ChallengePassed:
      case Polkit::ChallengeCancelled: {
        std::string code = fmt::format("ret = ({}, False, {{}}) if args[3] & 1 else (False, True, {{}})",
                                       polkit == Polkit::ChallengePassed ? "True" : "False");
        r = bus.call(mock, "AddMethod", "sssss", logind::kPolkit.interface, "CheckAuthorization",
                     "(sa{sv})sa{ss}us", "(bba{ss})", code.c_str());
        break;
      }
      case Polkit::Refuses:
        r = bus.call(mock, "SetAllowed", "as", 0);
        break;
      case Polkit::Absent:
        return;
    }
    ASSERT_TRUE(r) << r.error().text();
  }

  Options options_;
  halvo::testing::TempDir dir_;
  std::optional<halvo::testing::PrivateBus> system_, session_;
  std::optional<halvo::Child> logind_, upower_;
  std::vector<halvo::Child> mocks_;
};

}  // namespace zuvo::testing
