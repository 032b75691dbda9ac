#include "zuvo/worker/startup.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "halvo/base/profile.hpp"
#include "zuvo/worker/controller.hpp"
#include "zuvo/worker/mac/probes.hpp"
#include "zuvo/worker/mac/rule.hpp"

namespace zuvo {

halvo::Result<void> makeFolder(const std::string& path) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return {};
    return halvo::fail(halvo::Error::system("mkdir", path, ENOTDIR));
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = makeFolder(path.substr(0, slash)); !r) return r;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return halvo::fail(halvo::Error::system("mkdir", path, errno));
  return {};
}

int runWorker(halvo::WorkerOptions opts) {
  auto w = halvo::newWorker(std::move(opts));

  auto dir = halvo::profile::dir("zuvo");
  if (!dir) {
    w->log("no folder for the flag file: {}", dir.error());
    return 1;
  }
  if (auto r = makeFolder(*dir); !r) {
    w->log("could not make {}: {}", *dir, r.error());
    return 1;
  }
  auto c = Controller::create(w, *dir + "/awake", *dir + "/settings.json");

  LidState l = lid();
  Settings s = loadSettings(c->settingsFile());
  if (!l.hasLid) s.mode = mode::kOpen;
  c->setDisplay(s.display);
  bool disabled = sleepDisabled();
  bool rule = ruleInstalled();

  Status first;
  first.hasLid = l.hasLid;
  first.lidClosed = l.closed;
  first.sleepDisabled = disabled;
  first.ruleInstalled = rule;
  first.remember = s.remember;
  first.mode = s.mode;
  first.display = s.display;
  first.minutes = s.minutes;
  auto& state = c->attach(std::move(first));

  // Before the first request is read and the first event written, so the app
  // never sees a remembered switch off.
  state.change([&](Status& st) {
    st.setPhase(false);
    if (s.remember && s.on) {
      if (auto r = c->turnOn(st); !r) st.problem = r.error().text();
    }
    // Turned on again at login, the switch runs until turned off.
    c->stopTimer(st);
  });

  c->registerHandlers();
  halvo::Signal stop;
  c->startWatch(stop);

  if (auto r = w->serve(); !r) w->log("stopped: {}", r.error());

  stop.fire();
  c->shutdown();
  return 0;
}

}  // namespace zuvo
