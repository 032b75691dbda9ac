#pragma once
// The Mac's side of keeping awake: caffeinate for the hold, ioreg and pmset for
// the probes, the sudo rule, a second copy of the worker as the closed-lid
// helper, and the entry that has sleep enabled again at login when a helper
// ended together with its worker and the app.

#include <optional>

#include "zuvo/worker/mac/login_repair.hpp"
#include "zuvo/worker/mac/rule.hpp"
#include "zuvo/worker/mac/system_tools.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// The CPU speed limit, in percent of full speed, at or below which the Mac
// counts as hot: held at half speed or less, it is shedding heat it cannot
// otherwise get rid of.
inline constexpr int kHotSpeedLimit = 50;

// MacPower runs the system tools of the Mac it is given (resolved under that
// Mac's root, so a simulated Mac serves as well), and its helper acts on the
// same Mac. It keeps no state of its own beyond the tools and the account
// lookup, so one instance serves every task of the worker.
class MacPower final : public Power {
 public:
  // lookupUser finds the account a new sudo rule is for: currentUser in the
  // worker. atLogin is the entry that mends this Mac at login, left before
  // each helper starts; none leaves nothing (a Mac acted on by a test that
  // looks at no login).
  MacPower(SystemTools system, UserLookup lookupUser, std::optional<LoginRepair> atLogin = std::nullopt)
      : system_(std::move(system)), lookupUser_(std::move(lookupUser)), atLogin_(std::move(atLogin)) {}

  halvo::Result<Release> holdAwake(DisplayChoice display) override;
  LidState lid() override;
  bool sleepDisabled() override;
  // pmset -g batt, run at each call.
  Charge charge() override;
  // pmset -g therm: Hot at a CPU_Speed_Limit of kHotSpeedLimit or less; a Mac
  // that prints no such line always reads as Normal, with no figures.
  HeatLook heat() override;
  Machine machine() const override { return Machine::Mac; }
  // Granted once the sudo rule is in force; until then the first closed-lid
  // start asks for the administrator's password.
  LidAccessAnswer lidAccess() override;
  halvo::Result<std::string> installRule(const halvo::CancelToken& cancel) override;
  halvo::Result<std::shared_ptr<Helper>> startHelper(const std::string& program,
                                                     const std::string& flagFile) override;
  halvo::Result<void> enableSleep() override;
  halvo::Result<std::optional<std::string>> mendLeftBehind(const std::string& folder,
                                                           halvo::Duration patience) override;
  // A helper can outlive its worker here, so at login its record is looked at.
  halvo::Result<std::optional<std::string>> leaveRepairAtLogin(const std::string& program) override;

 private:
  SystemTools system_;
  UserLookup lookupUser_;
  std::optional<LoginRepair> atLogin_;
};

}  // namespace zuvo
