#include "zuvo/worker/mac/login_repair.hpp"

#include <vector>

#include "halvo/base/desktop_entry.hpp"
#include "halvo/base/files.hpp"
#include "halvo/base/folders.hpp"
#include "halvo/base/platform.hpp"
#include "halvo/base/profile.hpp"
#include "zuvo/worker/startup.hpp"

namespace zuvo {

namespace {

// An entry this size is far past ours: what stands there is replaced unread.
constexpr std::size_t kMaxEntryBytes = 16 * 1024;

// What the run at login is given beside its arguments. The system root goes
// with it when it is not "/": off a Mac the worker honours ZUVO_SYSTEM_ROOT,
// and there it names the simulated Mac whose sleep the helper disabled;
// without it the run at login would act on the machine itself (logind, whose
// locks leave nothing to mend) and leave the simulated Mac as it was. On a Mac
// the root is always "/", so nothing is added. The profile goes with it too,
// since it names the folder that holds the helper's record.
std::vector<std::string> environmentOf(const SystemTools& system, const std::string& profile) {
  std::vector<std::string> env;
  if (system.root() != "/") env.push_back(std::string(tools::kSystemRootVar) + "=" + system.root());
  if (!profile.empty()) env.push_back("HALVO_PROFILE=" + profile);
  return env;
}

}  // namespace

LoginRepair::LoginRepair(std::string configFolder, SystemTools system, std::string profile)
    : folder_(std::move(configFolder) + "/autostart"), system_(std::move(system)), profile_(std::move(profile)) {}

halvo::Result<LoginRepair> LoginRepair::forThisUser(SystemTools system) {
  auto config = halvo::platform::userConfigDir();
  if (!config) return halvo::fail(config.error());
  return LoginRepair(*config, std::move(system), halvo::profile::name());
}

std::string LoginRepair::path() const {
  return folder_ + "/zuvo-" + (profile_.empty() ? "" : profile_ + "-") + "repair.desktop";
}

std::string LoginRepair::text(const std::string& program) const {
  std::vector<std::string> args = environmentOf(system_, profile_);
  if (!args.empty()) args.insert(args.begin(), "/usr/bin/env");
  args.push_back(program);
  args.push_back("-" + std::string(kRepairFlag));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=zuvo sleep repair\n"
         "Comment=Enables sleep again when zuvo ended without doing so\n"
         "Exec=" + halvo::desktop_entry::execValue(args) + "\n" +
         "TryExec=" + halvo::desktop_entry::escapedValue(program) + "\n" +
         "NoDisplay=true\n";
}

halvo::Result<bool> LoginRepair::leave(const std::string& program) const {
  const std::string want = text(program);
  if (auto have = halvo::readSmallFile(path(), kMaxEntryBytes); have && *have == want) return false;
  // A real Mac starts programs at login from a LaunchAgent (a property list in
  // ~/Library/LaunchAgents that runs the same command); this build writes the
  // XDG entry everywhere, since a LaunchAgent cannot be run or tested here.
  if (auto made = halvo::makeFolders(folder_, 0755); !made) return halvo::fail(made.error());
  if (auto written = halvo::writeFile(path(), want, 0644, halvo::FileWrite::Replace); !written)
    return halvo::fail(written.error());
  return true;
}

}  // namespace zuvo
