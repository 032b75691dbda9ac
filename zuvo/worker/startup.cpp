#include "zuvo/worker/startup.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/profile.hpp"
#include "halvo/base/stream.hpp"
#include "zuvo/worker/settings.hpp"

namespace zuvo {

namespace {

// The first status: the machine as probed, the choices as loaded.
Status firstStatus(Power& power, const LidAccessAnswer& access, const Settings& s) {
  LidState l = power.lid();
  Status first;
  first.hasLid = l.hasLid;
  first.lidClosed = l.closed;
  first.sleepDisabled = power.sleepDisabled();
  first.setLidAccess(access.access);
  first.remember = s.remember;
  first.machine = statusName(power.machine());
  // Without a lid only mode "open" can run; the file keeps the mode chosen
  // (the controller's savedMode), as the lid may only be unknown yet.
  first.mode = l.hasLid ? s.mode : std::string(mode::kOpen);
  first.display = s.display;
  first.minutes = s.minutes;
  first.batteryFloor = s.batteryFloor;
  first.setCharge(power.charge());
  return first;
}

// How long a task waits for what an earlier worker's helper left running.
constexpr auto kLeftBehindPatience = std::chrono::minutes(10);

// Sleep left disabled by a helper that ended together with an earlier worker
// is enabled again before the first probe. While something of that helper
// still runs, a task of its own waits for it, so start-up never does.
void mendLeftBehind(const std::shared_ptr<halvo::Worker>& w, const std::shared_ptr<Power>& power,
                    const std::string& folder) {
  auto report = [w](const halvo::Result<std::optional<std::string>>& r) {
    if (!r) w->log("{}", r.error());
    else if (*r) w->log("{}", **r);
  };
  auto now = power->mendLeftBehind(folder, halvo::Duration::zero());
  if (now || !now.error().is(ErrHelperStillRuns())) return report(now);
  halvo::startTaskOrThrow([power, folder, report] { report(power->mendLeftBehind(folder, kLeftBehindPatience)); });
}

// How long the -repair run waits for what an ending helper still runs (a
// sudo pmset given its quick tools' limit) before it leaves the mend to that helper.
constexpr auto kRepairPatience = std::chrono::seconds(10);

// A line on standard error: the -repair run has no worker runtime to log through.
void say(std::string_view line) {
  // A line that cannot be written has nowhere else to go; the exit code still tells.
  (void)halvo::writeAll(STDERR_FILENO, std::string(line) + "\n");
}

}  // namespace

std::shared_ptr<Controller> startController(std::shared_ptr<halvo::Worker> w, const std::string& folder,
                                            std::shared_ptr<Power> power,
                                            std::shared_ptr<halvo::Timekeeper> clock,
                                            halvo::TaskStarter startTask) {
  Controller::Files files{folder + "/awake", folder + "/settings.json"};
  LoadedSettings loaded = loadSettings(files.settings);
  if (loaded.ignored) w->log("starting from the default settings: {}", *loaded.ignored);
  Settings s = std::move(loaded.settings);
  LidAccessAnswer access = power->lidAccess();
  if (access.refusal) {
    for (const auto& cause : access.refusal->causes()) w->log("closed-lid mode is not allowed: {}", cause);
  }
  Status first = firstStatus(*power, access, s);
  auto c = Controller::create(std::move(w), std::move(files), std::move(power), std::move(clock), std::move(startTask));
  // Before the first request is read and the first event written, so the app
  // never sees a remembered switch off.
  c->begin(std::move(first), s.remember && s.on ? Controller::AtStart::TurnOn : Controller::AtStart::StayOff,
           s.mode);
  c->registerHandlers();
  return c;
}

int runWorker(halvo::WorkerOptions opts, std::shared_ptr<Power> power, std::string_view machine) {
  auto w = halvo::newWorker(std::move(opts));

  auto dir = halvo::profile::dir("zuvo");
  if (!dir) {
    w->log("no folder for the flag file: {}", dir.error());
    return 1;
  }
  if (auto r = halvo::makeFolders(*dir, 0755); !r) {
    w->log("could not make {}: {}", *dir, r.error());
    return 1;
  }
  if (!machine.empty()) w->log("{}", machine);
  mendLeftBehind(w, power, *dir);
  auto c = startController(w, *dir, std::move(power), std::make_shared<halvo::SystemTimekeeper>());
  halvo::Signal stop;
  c->startWatch(stop);

  if (auto r = w->serve(); !r) w->log("stopped: {}", r.error());

  stop.fire();
  c->shutdown();
  return 0;
}

int runRepair(Power& power) {
  auto dir = halvo::profile::dir("zuvo");
  if (!dir) {
    say(fmt::format("no profile folder to look in: {}", dir.error()));
    return 1;
  }
  auto mended = power.mendLeftBehind(*dir, kRepairPatience);
  if (!mended && mended.error().is(ErrHelperStillRuns())) {
    say(fmt::format("left to the helper that still runs: {}", mended.error()));
    return 0;
  }
  if (!mended) {
    say(mended.error().text());
    return 1;
  }
  if (*mended) say(**mended);
  return 0;
}

}  // namespace zuvo
