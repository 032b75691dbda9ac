// The worker program on a Linux machine: logind, UPower, polkit and the
// desktop's services on private buses, driven over its standard input and
// output as the app drives it. What it holds is read from the services, as
// `systemd-inhibit --list` reads it.

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/lock_requests.hpp"
#include "testing/private_buses.hpp"
#include "testing/thermal_folder.hpp"
#include "zuvo/worker/linux/linux_power.hpp"
#include "zuvo/worker/linux/logind_helper.hpp"
#include "zuvo/worker/linux/logind_hold.hpp"
#include "zuvo/worker/settings.hpp"
#include "zuvo/worker/texts.hpp"
#include "zuvo/worker/testing/local_controller.hpp"
#include "zuvo/worker/testing/sim_mac.hpp"

namespace zuvo {
namespace {

using namespace zuvo::testing;
using namespace std::chrono_literals;
using halvo::testing::eventually;

// The environment of a worker on the Linux machine of these buses: no
// simulated Mac.
std::vector<std::string> onLinux(const PrivateBuses& buses) {
  auto env = buses.env();
  env.push_back("ZUVO_SYSTEM_ROOT=");
  return env;
}

// The live (not yet reaped) children of a process.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::string stat = readText(fmt::format("/proc/{}/stat", pid));
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z') found.push_back(pid);
  }
  ::closedir(d);
  return found;
}

constexpr const char* kClosedMode = R"({"mode":"closed","display":false,"minutes":0})";

// A worker on the buses, with a home of its own and, if given, a settings
// file there from before it starts. Its heat is read from a thermal folder of
// its own, without zones until the test adds some, never from the machine's.
struct LinuxWorker {
  explicit LinuxWorker(const PrivateBuses& buses, const std::string& settings = "")
      : w(withSettings(home, settings), {}, withThermal(onLinux(buses), thermal)) {}
  static const SimMac& withSettings(const SimMac& home, const std::string& settings) {
    if (!settings.empty()) {
      std::filesystem::create_directories(home.profileDir());
      std::ofstream(home.settingsFile(), std::ios::binary) << settings;
    }
    return home;
  }
  static std::vector<std::string> withThermal(std::vector<std::string> env, const ThermalFolder& thermal) {
    env.push_back(std::string(kThermalRootVar) + "=" + thermal.root());
    return env;
  }
  SimMac home;  // only its home is used
  ThermalFolder thermal;
  Worker w;
};

TEST(LinuxWorkerTest, SaysWhichMachineItKeepsAwake) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  EXPECT_TRUE(linux.w.log().waitForText(kLinuxLine));

  SimMac mac;
  Worker simulated(mac);
  EXPECT_TRUE(simulated.log().waitForText("on a simulated Mac at " + mac.root()));
}

TEST(LinuxWorkerTest, TurnOnHoldsWithoutChildrenAndTurnOffReleases) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  Worker& w = linux.w;

  Status st = w.ok("turnOn");
  EXPECT_EQ(st.phase, "awake");
  auto locks = buses.locks(logind::kIdleLock, 1);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].who, "zuvo");
  EXPECT_EQ(locks[0].why, kHoldWhy);
  EXPECT_EQ(locks[0].mode, "block");
  EXPECT_TRUE(buses.desktopHolds({{"portal", "4", kHoldWhy}}));
  EXPECT_EQ(childrenOf(w.pid()), std::vector<pid_t>{});

  // The display choice while on: the new hold replaces the old one.
  w.ok("setOptions", R"({"mode":"open","display":true,"minutes":0})");
  EXPECT_TRUE(buses.desktopHolds({{"portal", "12", kHoldWhy}, {"screensaver", "zuvo", kHoldWhy}}));
  buses.locks(logind::kIdleLock, 1);
  // The lid-open mode never holds the lid switch.
  for (const auto& i : buses.inhibitors()) EXPECT_EQ(i.what, logind::kIdleLock);

  st = w.ok("turnOff");
  EXPECT_EQ(st.phase, "off");
  EXPECT_TRUE(buses.noLocks());
  EXPECT_TRUE(buses.desktopHolds({}));
}

constexpr const char* kHoldA1 = R"({"id":"a1","kind":"command","description":"make -j8","display":false,"since":""})";
constexpr const char* kHoldB2 =
    R"({"id":"b2","kind":"process","description":"process 1234","display":true,"since":""})";

// A hold takes logind's idle lock and the desktop's inhibit exactly while it
// exists, beside the switch and without it; the display's inhibit while the
// switch or a hold asks for it.
TEST(LinuxWorkerTest, AHoldHoldsExactlyWhileItExists) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  const std::vector<DesktopHold> idle = {{"portal", "4", kHoldWhy}};
  const std::vector<DesktopHold> display = {{"portal", "12", kHoldWhy}, {"screensaver", "zuvo", kHoldWhy}};

  Status st = w.ok("hold", kHoldA1);
  EXPECT_FALSE(st.on);
  EXPECT_EQ(st.phase, "awake");
  auto locks = buses.locks(logind::kIdleLock, 1);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].who, "zuvo");
  EXPECT_TRUE(buses.desktopHolds(idle));
  EXPECT_EQ(childrenOf(w.pid()), std::vector<pid_t>{});

  // The switch comes and goes; the hold stays.
  EXPECT_TRUE(w.ok("turnOn").on);
  buses.locks(logind::kIdleLock, 1);
  EXPECT_EQ(w.ok("turnOff").phase, "awake");
  buses.locks(logind::kIdleLock, 1);
  EXPECT_TRUE(buses.desktopHolds(idle));

  EXPECT_EQ(w.ok("hold", kHoldB2).holds.size(), 2u);
  EXPECT_TRUE(buses.desktopHolds(display));
  w.ok("release", R"({"id":"b2"})");
  EXPECT_TRUE(buses.desktopHolds(idle));
  buses.locks(logind::kIdleLock, 1);

  st = w.ok("release", R"({"id":"a1"})");
  EXPECT_EQ(st.phase, "off");
  EXPECT_TRUE(st.holds.empty());
  EXPECT_TRUE(buses.noLocks());
  EXPECT_TRUE(buses.desktopHolds({}));
}

// On battery the charge falling to the floor ends every hold with the
// switch; a hold asked for there is refused.
TEST(LinuxWorkerTest, TheFloorEndsTheHolds) {
  PrivateBuses buses;
  buses.setBattery(50.0);
  buses.setOnBattery(true);
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  ASSERT_TRUE(w.waitFor([](const Status& s) { return s.battery == 50 && s.onBattery; }));
  w.ok("hold", kHoldA1);
  w.ok("hold", kHoldB2);
  buses.locks(logind::kIdleLock, 1);

  buses.setPercentage(9.0);
  auto ended = w.waitFor([](const Status& s) { return s.holds.empty() && !s.problem.empty(); });
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->phase, "off");
  EXPECT_EQ(ended->problem, "Turned off because the battery is at 9 %.");
  EXPECT_TRUE(buses.noLocks());
  EXPECT_TRUE(buses.desktopHolds({}));
  EXPECT_EQ(w.refused("hold", kHoldA1),
            "The battery is at 9 %. zuvo keeps this computer awake on battery only above 10 %.");
  EXPECT_TRUE(buses.noLocks());
}

TEST(LinuxWorkerTest, TheWorkersEndReleasesEverything) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "SIGKILL" : "input ended");
    PrivateBuses buses;
    LinuxWorker linux(buses);
    linux.w.ok("setOptions", R"({"mode":"open","display":true,"minutes":0})");
    linux.w.ok("turnOn");
    buses.locks(logind::kIdleLock, 1);
    EXPECT_TRUE(buses.desktopHolds({{"portal", "12", kHoldWhy}, {"screensaver", "zuvo", kHoldWhy}}));
    if (killed) {
      linux.w.kill(SIGKILL);
      linux.w.waitExit();
    } else {
      EXPECT_EQ(linux.w.finish(), 0);
    }
    EXPECT_TRUE(buses.noLocks());
    EXPECT_TRUE(buses.desktopHolds({}));
  }
}

TEST(LinuxWorkerTest, TheTimerReleasesEverything) {
  PrivateBuses buses;
  buses.pointHere();
  halvo::testing::TempDir dir;
  LocalController c(dir.path(), std::make_shared<LinuxPower>());
  c.ok("setOptions", R"({"mode":"open","display":true,"minutes":60})");
  c.ok("turnOn");
  buses.locks(logind::kIdleLock, 1);
  c.clock().advance(60min);
  EXPECT_TRUE(halvo::testing::eventually([&] { return !c.status().on; }));
  EXPECT_TRUE(buses.noLocks());
  EXPECT_TRUE(buses.desktopHolds({}));
}

TEST(LinuxWorkerTest, SessionBusGoingAwayLeavesTheWorkerServing) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  linux.w.ok("turnOn");
  buses.locks(logind::kIdleLock, 1);
  buses.endSession();
  EXPECT_EQ(linux.w.ok("turnOff").phase, "off");
  EXPECT_TRUE(buses.noLocks());
  // Without a session bus, logind's lock alone.
  EXPECT_EQ(linux.w.ok("turnOn").phase, "awake");
  buses.locks(logind::kIdleLock, 1);
  linux.w.ok("turnOff");
  EXPECT_TRUE(buses.noLocks());
}

TEST(LinuxWorkerTest, ClosedLidModeHoldsTheLidSwitchAndFollowsTheLid) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  EXPECT_TRUE(w.ok("status").ruleInstalled);
  w.ok("setOptions", kClosedMode);
  EXPECT_EQ(w.ok("turnOn").phase, "starting");
  ASSERT_TRUE(w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; }));

  auto lid = buses.locks(logind::kLidLock, 1);
  ASSERT_EQ(lid.size(), 1u);
  EXPECT_EQ(lid[0].who, "zuvo");
  EXPECT_EQ(lid[0].why, kLidHoldWhy);
  EXPECT_EQ(lid[0].mode, "block");
  buses.locks(logind::kIdleLock, 1);

  buses.setLid(true);
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.phase == "closed" && s.lidClosed; }));
  buses.setLid(false);
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.phase == "open" && !s.lidClosed; }));
}

TEST(LinuxWorkerTest, TurningOffSuspendsOnlyWithTheLidClosed) {
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "lid closed" : "lid open");
    PrivateBuses buses({.lidClosed = closed});
    LinuxWorker linux(buses);
    Worker& w = linux.w;
    w.ok("setOptions", kClosedMode);
    w.ok("turnOn");
    ASSERT_TRUE(w.waitForPhase(closed ? "closed" : "open"));
    EXPECT_EQ(w.ok("turnOff").phase, "stopping");
    auto off = w.waitForPhase("off");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->problem, "");
    // The helper asks before it ends, and its end comes before "off".
    EXPECT_EQ(buses.suspends(), closed ? 1u : 0u);
    EXPECT_TRUE(buses.noLocks());
    EXPECT_TRUE(halvo::testing::eventually([&] { return !w.ok("status").sleepDisabled; }));
  }
}

// Turning off with the lid closed promises sleep: logind refusing it is the
// problem, with logind's reason.
TEST(LinuxWorkerTest, ARefusedSuspendIsTheProblem) {
  PrivateBuses buses({.lidClosed = true});
  buses.refuseSuspend();
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  w.ok("setOptions", kClosedMode);
  w.ok("turnOn");
  ASSERT_TRUE(w.waitForPhase("closed"));
  EXPECT_EQ(w.ok("turnOff").phase, "stopping");
  auto off = w.waitForPhase("off");
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->problem.starts_with("The computer could not be put to sleep. ")) << off->problem;
  EXPECT_NE(off->problem.find("Access denied"), std::string::npos) << off->problem;
  EXPECT_EQ(buses.suspends(), 1u);
  EXPECT_TRUE(buses.noLocks());
}

TEST(LinuxWorkerTest, KillingTheHelperOrTheWorkerReleasesTheLidLock) {
  for (bool helper : {true, false}) {
    SCOPED_TRACE(helper ? "helper killed" : "worker killed");
    PrivateBuses buses;
    LinuxWorker linux(buses);
    Worker& w = linux.w;
    w.ok("setOptions", kClosedMode);
    w.ok("turnOn");
    ASSERT_TRUE(w.waitForPhase("open"));
    buses.locks(logind::kLidLock, 1);
    auto children = childrenOf(w.pid());
    ASSERT_EQ(children.size(), 1u);
    if (helper) {
      ASSERT_EQ(::kill(children[0], SIGKILL), 0);
      auto off = w.waitForPhase("off");
      ASSERT_TRUE(off);
      EXPECT_EQ(off->problem, "It stopped: signal: killed.");
    } else {
      w.kill(SIGKILL);
      w.waitExit();
    }
    EXPECT_TRUE(buses.noLocks());
    EXPECT_EQ(buses.suspends(), 0u);
  }
}

TEST(LinuxWorkerTest, LogindRefusingReadsAsSentencesOfThisComputer) {
  PrivateBuses buses;
  buses.refuseLocks();
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  w.ok("setOptions", kClosedMode);
  w.ok("turnOn");
  auto off = w.waitFor([](const Status& s) { return !s.on && !s.problem.empty(); });
  ASSERT_TRUE(off);
  EXPECT_EQ(off->problem,
            "Sleep could not be disabled. could not disable sleep: org.freedesktop.login1.Manager.Inhibit: Access "
            "denied.");
  EXPECT_TRUE(buses.noLocks());
  w.ok("setOptions", R"({"mode":"open","display":false,"minutes":0})");
  EXPECT_EQ(w.refused("turnOn"),
            "The computer could not be kept awake: org.freedesktop.login1.Manager.Inhibit: Access denied.");
}

TEST(LinuxWorkerTest, NoLidReadsAsASentenceOfThisComputer) {
  PrivateBuses buses({.lidPresent = false});
  LinuxWorker linux(buses);
  EXPECT_EQ(linux.w.refused("setOptions", kClosedMode),
            "This computer has no lid, so it can be kept awake only while it is open.");
}

// Closed-lid mode as polkit answers for logind's lid lock: the status says
// what a start needs, and a start either reaches the lock, asked for so that
// polkit may ask the user, or ends with the sentence of the refusal.
TEST(LinuxWorkerTest, ClosedLidModeFollowsPolkit) {
  struct Case {
    const char* name;
    Polkit polkit;
    const char* lidAccess;
    const char* problem;  // nullptr: the helper's lock is taken
  } cases[] = {
      {"allowed", Polkit::Allows, "granted", nullptr},
      {"challenge, the password given", Polkit::ChallengePassed, "asks", nullptr},
      {"challenge, the password not given", Polkit::ChallengeCancelled, "asks",
       "The password was not given, so the computer is not kept awake with the lid closed."},
      {"refused", Polkit::Refuses, "refused", "This computer does not allow keeping it awake with the lid closed."},
      {"no polkit", Polkit::Absent, "refused",
       "This computer does not allow keeping it awake with the lid closed: polkit, which decides this, is not "
       "running."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBuses buses({.polkit = c.polkit});
    LockRequests requests(buses.systemAddress());
    LinuxWorker linux(buses);
    Worker& w = linux.w;
    Status first = w.ok("status");
    EXPECT_EQ(first.machine, "linux");
    EXPECT_EQ(first.lidAccess, c.lidAccess);
    EXPECT_EQ(first.ruleInstalled, std::string_view(c.lidAccess) == "granted");

    w.ok("setOptions", kClosedMode);
    EXPECT_EQ(w.ok("turnOn").phase, "starting");
    if (!c.problem) {
      auto armed = w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; });
      ASSERT_TRUE(armed);
      EXPECT_EQ(armed->problem, "");
      EXPECT_EQ(armed->lidAccess, c.lidAccess);
      EXPECT_EQ(buses.locks(logind::kLidLock, 1).size(), 1u);
      std::vector<LockRequest> asked;
      ASSERT_TRUE(halvo::testing::eventually([&] {
        asked.clear();
        for (const auto& r : requests.seen())
          if (r.what == logind::kLidLock) asked.push_back(r);
        return !asked.empty();
      }));
      EXPECT_EQ(asked.size(), 1u);
      EXPECT_TRUE(asked[0].interactive);
      continue;
    }
    auto off = w.waitFor([](const Status& s) { return !s.on && !s.problem.empty(); });
    ASSERT_TRUE(off);
    EXPECT_EQ(off->problem, c.problem);
    EXPECT_EQ(off->phase, "off");
    EXPECT_EQ(off->lidAccess, c.lidAccess);
    EXPECT_TRUE(buses.noLocks());
    EXPECT_EQ(childrenOf(w.pid()), std::vector<pid_t>{});
  }
}

// How logind comes to let go of a lock of the worker's: it restarts (its
// owner on the bus changes and its locks go with it), or it drops the lock
// (its end of the lock's descriptor closes) and stays.
enum class LetGo { Restarted, Dropped };

// In each mode, a lock that logind lets go of is taken again once logind is
// back; until then the status says so, and closed-lid mode does not say that
// sleep is disabled.
TEST(LinuxWorkerTest, ALockLogindLetsGoOfIsShownAndTakenAgain) {
  const std::string lost(workerTexts(Machine::Linux).lockLost);
  struct Case {
    const char* name;
    LetGo how;
    const char* options;
    const char* lock;  // the lock of the mode
    const char* phase;
    bool sleepDisabled;
  } cases[] = {
      {"lid open, logind restarted", LetGo::Restarted, R"({"mode":"open","display":false,"minutes":0})",
       logind::kIdleLock, "awake", false},
      {"lid open, lock dropped", LetGo::Dropped, R"({"mode":"open","display":false,"minutes":0})", logind::kIdleLock,
       "awake", false},
      {"closed lid, logind restarted", LetGo::Restarted, kClosedMode, logind::kLidLock, "open", true},
      {"closed lid, locks dropped", LetGo::Dropped, kClosedMode, logind::kLidLock, "open", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBuses buses;
    LinuxWorker linux(buses);
    Worker& w = linux.w;
    w.ok("setOptions", c.options);
    w.ok("turnOn");
    auto holding = [&](const Status& s) {
      return s.on && s.phase == c.phase && s.sleepDisabled == c.sleepDisabled && s.problem.empty();
    };
    ASSERT_TRUE(w.waitFor(holding));
    buses.locks(c.lock, 1);

    if (c.how == LetGo::Restarted) {
      buses.stopLogind();
      // Without the lid lock, sleep is not disabled, whatever the mode.
      auto shown = w.waitFor([&](const Status& s) { return s.problem == lost && !s.sleepDisabled; });
      ASSERT_TRUE(shown);
      EXPECT_TRUE(shown->on);
      EXPECT_EQ(shown->phase, c.phase);
      buses.startLogind();
    } else {
      buses.dropLocks();
    }
    // The logind there now lists a lock of the mode's kind only once it was
    // taken again. A lock taken again at once may leave no status event
    // between, so the status is asked for.
    EXPECT_EQ(buses.locks(c.lock, 1).size(), 1u);
    EXPECT_TRUE(eventually([&] { return holding(w.ok("status")); }));
    for (const auto& i : buses.locks(c.lock, 1)) EXPECT_EQ(i.who, "zuvo");
    if (std::string_view(c.lock) == logind::kLidLock) buses.locks(logind::kIdleLock, 1);

    w.ok("turnOff");
    EXPECT_TRUE(w.waitForPhase("off"));
    EXPECT_TRUE(buses.noLocks());
    EXPECT_EQ(w.ok("status").problem, "");
  }
}

// With the system bus gone, logind goes too and takes the lock with it: the
// status says so, though no bus is there to tell of it.
TEST(LinuxWorkerTest, TheSystemBusGoingAwayShowsTheLockLost) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  w.ok("turnOn");
  buses.locks(logind::kIdleLock, 1);
  buses.endSystemBus();
  auto shown = w.waitFor([](const Status& s) { return s.problem == workerTexts(Machine::Linux).lockLost; });
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->on);
  // Without UPower on a bus, the lid is not known: "nolid" once off.
  EXPECT_FALSE(w.ok("turnOff").on);
  EXPECT_TRUE(eventually([&] { return w.ok("status").problem.empty(); }));
}

TEST(LinuxWorkerTest, UPowerStartingAfterTheWorkerBringsTheLid) {
  PrivateBuses buses({.upower = false});
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  Status first = w.ok("status");
  EXPECT_FALSE(first.hasLid);
  EXPECT_EQ(first.phase, "nolid");

  buses.startUPower();
  auto lid = w.waitFor([](const Status& s) { return s.hasLid; });
  ASSERT_TRUE(lid);
  EXPECT_EQ(lid->phase, "off");
  EXPECT_FALSE(lid->lidClosed);
  EXPECT_EQ(w.ok("setOptions", kClosedMode).mode, "closed");
}

// A switch remembered on in closed-lid mode, with the lid not known yet as
// the worker starts: the choice stays as it is in the settings file, and the
// switch goes on once UPower tells of the lid.
// Before UPower runs the lid is unknown: the switch runs in mode "open", and
// the file keeps the mode chosen. A lid that appears later gives a switch that
// is off the mode the file kept.
TEST(LinuxWorkerTest, ARememberedClosedLidModeIsKeptUntilTheLidIsKnown) {
  PrivateBuses buses({.upower = false});
  LinuxWorker linux(buses, "{\"remember\":true,\"on\":true,\"mode\":\"closed\"}\n");
  Worker& w = linux.w;
  Status first = w.ok("status");
  EXPECT_TRUE(first.on);
  EXPECT_EQ(first.mode, "open");
  EXPECT_EQ(first.phase, "awake");
  EXPECT_EQ(loadSettings(linux.home.settingsFile()).settings.mode, "closed");

  w.ok("turnOff");
  EXPECT_EQ(loadSettings(linux.home.settingsFile()).settings.mode, "closed");
  buses.startUPower();
  auto lid = w.waitFor([](const Status& s) { return s.hasLid && s.mode == "closed"; });
  ASSERT_TRUE(lid);
  EXPECT_FALSE(lid->on);
  EXPECT_EQ(lid->phase, "off");
  Status on = w.ok("turnOn");
  EXPECT_EQ(on.mode, "closed");
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.on && s.phase == "open" && s.sleepDisabled; }));
  EXPECT_EQ(loadSettings(linux.home.settingsFile()).settings.mode, "closed");
}

// The charge as UPower tells it, in the status: at the worker's start and
// as it changes, on battery and off it.
TEST(LinuxWorkerTest, TheStatusShowsTheChargeUPowerTellsOf) {
  PrivateBuses buses;
  buses.setBattery(42.0);
  buses.setOnBattery(true);
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  EXPECT_TRUE(eventually([&] {
    Status s = w.ok("status");
    return s.battery == 42 && s.onBattery;
  }));
  buses.setOnBattery(false);
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.battery == 42 && !s.onBattery; }));
  buses.setPercentage(43.0);
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.battery == 43 && !s.onBattery; }));
  buses.setBattery(std::nullopt);
  EXPECT_TRUE(w.waitFor([](const Status& s) { return s.battery == -1 && !s.onBattery; }));
}

// On battery, the charge falling to the floor (10 % unless chosen) turns
// keep-awake off at once in every mode; with the lid closed that is the
// normal turn-off, which puts the machine to sleep.
TEST(LinuxWorkerTest, TheChargeFallingToTheFloorTurnsOff) {
  struct Case {
    const char* name;
    const char* options;
    bool lidClosed;
    const char* phase;  // while on
  } cases[] = {
      {"lid-open mode", R"({"mode":"open","display":false,"minutes":0})", false, "awake"},
      {"closed-lid mode, lid open", kClosedMode, false, "open"},
      {"closed-lid mode, lid closed", kClosedMode, true, "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBuses buses({.lidClosed = c.lidClosed});
    buses.setBattery(50.0);
    buses.setOnBattery(true);
    LinuxWorker linux(buses);
    Worker& w = linux.w;
    w.ok("setOptions", c.options);
    w.ok("turnOn");
    ASSERT_TRUE(w.waitFor([&](const Status& s) { return s.on && s.phase == c.phase && s.battery == 50; }));

    buses.setPercentage(9.0);
    auto off = w.waitForPhase("off");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->on);
    EXPECT_EQ(off->problem, "Turned off because the battery is at 9 %.");
    EXPECT_EQ(off->battery, 9);
    EXPECT_TRUE(off->onBattery);
    EXPECT_TRUE(buses.noLocks());
    EXPECT_EQ(buses.suspends(), c.lidClosed ? 1u : 0u);
  }
}

// At or below the floor on battery, turning on is refused; on AC power the
// floor does not count, until the cord is pulled out.
TEST(LinuxWorkerTest, TheFloorCountsOnBatteryOnly) {
  PrivateBuses buses;
  buses.setBattery(9.0);
  buses.setOnBattery(true);
  LinuxWorker linux(buses);
  Worker& w = linux.w;
  ASSERT_TRUE(eventually([&] {
    Status s = w.ok("status");
    return s.battery == 9 && s.onBattery;
  }));
  EXPECT_EQ(w.refused("turnOn"), "The battery is at 9 %. zuvo keeps this computer awake on battery only above 10 %.");
  EXPECT_FALSE(w.ok("status").on);
  EXPECT_TRUE(buses.noLocks());

  buses.setOnBattery(false);
  buses.setPercentage(5.0);
  ASSERT_TRUE(w.waitFor([](const Status& s) { return s.battery == 5 && !s.onBattery; }));
  EXPECT_EQ(w.ok("turnOn").phase, "awake");
  buses.locks(logind::kIdleLock, 1);
  // The status tells of the charge once the worker has judged it.
  buses.setPercentage(4.0);
  auto still = w.waitFor([](const Status& s) { return s.battery == 4; });
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->on);
  EXPECT_EQ(still->problem, "");
  EXPECT_TRUE(w.ok("status").on);

  buses.setOnBattery(true);
  auto off = w.waitForPhase("off");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->problem, "Turned off because the battery is at 4 %.");
  EXPECT_TRUE(buses.noLocks());
}

// In closed-lid mode with the lid closed, a thermal zone near its critical
// trip point turns keep-awake off once two looks a minute apart saw it so,
// and the machine is put to sleep. This takes a minute.
TEST(LinuxWorkerTest, HeatWithTheLidClosedTurnsOff) {
  PrivateBuses buses;
  LinuxWorker linux(buses);
  linux.thermal.add({"thermal_zone0", "97000", {{"passive", 85000}, {"critical", 100000}}});
  Worker& w = linux.w;
  w.ok("setOptions", kClosedMode);
  w.ok("turnOn");
  ASSERT_TRUE(w.waitFor([](const Status& s) { return s.phase == "open" && s.sleepDisabled; }));
  buses.setLid(true);
  ASSERT_TRUE(w.waitForPhase("closed"));

  auto off = w.waitForPhase("off", 120s);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->problem, "Turned off because the computer was getting hot with its lid closed.");
  EXPECT_EQ(buses.suspends(), 1u);
  EXPECT_TRUE(buses.noLocks());
  EXPECT_TRUE(w.log().waitForText("thermal_zone0 at 97 °C, its critical trip point at 100 °C"));
}

}  // namespace
}  // namespace zuvo
