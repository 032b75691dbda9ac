#pragma once
// The Linux machine's side of keeping awake, through logind, UPower, polkit and
// the desktop's session services on D-Bus. It starts no process of its own
// while off or on with the lid open; in closed-lid mode a second copy of the
// worker holds the lid lock (logind_helper.hpp).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zuvo/worker/linux/kept_lock.hpp"
#include "zuvo/worker/linux/logind_helper_process.hpp"
#include "zuvo/worker/linux/thermal_zones.hpp"
#include "zuvo/worker/power.hpp"

namespace zuvo {

// The log line of a worker that keeps a Linux machine awake.
inline constexpr const char* kLinuxLine = "keeping awake through logind";

// LinuxPower offers the Linux backend to the controller. Each call opens the
// bus connections it needs, so one instance serves every task of the worker.
//
//  - the hold: logind's idle:sleep lock and the desktop's inhibits;
//  - the lid: UPower, followed through its change signal;
//  - sleepDisabled: a helper of this worker holds the lid lock;
//  - holdState: Lost while logind has let go of a hold's lock or a helper's
//    and it is not taken again yet (kept_lock.hpp);
//  - lidAccess: what polkit answers for that lock (logind::kLidActions);
//    installRule asks polkit again, letting its agent ask the user for a
//    password;
//  - charge: UPower's OnBattery and display device (upower_charge.hpp), read
//    from the bus when asked; followChanges tells of each change, so the
//    logic asks only then;
//  - heat: the thermal zones under `thermalRoot` (thermal_zones.hpp).
class LinuxPower final : public Power {
 public:
  explicit LinuxPower(std::string thermalRoot = kThermalRoot);

  halvo::Result<Release> holdAwake(DisplayChoice display) override;
  LidState lid() override;
  bool sleepDisabled() override;
  HoldState holdState() override;
  Machine machine() const override { return Machine::Linux; }
  LidAccessAnswer lidAccess() override;
  halvo::Result<std::string> installRule(const halvo::CancelToken& cancel) override;
  halvo::Result<std::shared_ptr<Helper>> startHelper(const std::string& program,
                                                     const std::string& flagFile) override;
  // The helper's lock ends with the helper: nothing is left to undo.
  halvo::Result<void> enableSleep() override { return {}; }
  Charge charge() override;
  // UPower tells of each change (followChanges).
  ChargeNews chargeNews() const override { return ChargeNews::Told; }
  HeatLook heat() override { return thermal_.look(); }
  bool followChanges(std::function<void()> changed, halvo::Signal stop) override;

 private:
  // Shared with the holds and the helpers, whose locks tell of their changes
  // from tasks of their own.
  struct Shared {
    std::mutex mu;
    std::vector<std::weak_ptr<const KeptLock>> holds;
    std::vector<std::weak_ptr<const LogindHelper>> helpers;
    std::vector<std::function<void()>> listeners;
    void changed();
    // Whether any live lock of ours stands so.
    bool anyHold(LockState state);
    bool anyHelper(LockState state);
  };
  std::shared_ptr<Shared> shared_;
  ThermalZones thermal_;
};

}  // namespace zuvo
