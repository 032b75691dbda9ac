/*
 * Carries out the worker's requests on a Mac by handing each one, with the stored system tools, to
 * the free functions of the neighbouring units, and turns the answers into what the Power
 * interface promises. A speed limit becomes a verdict on heat, a failed rule installation becomes
 * a sentence for the user, and a child process becomes a Helper to wait for.
 */
#include "zuvo/worker/mac/mac_power.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "zuvo/worker/mac/helper.hpp"
#include "zuvo/worker/mac/helper_process.hpp"
#include "zuvo/worker/mac/helper_record.hpp"
#include "zuvo/worker/mac/hold.hpp"
#include "zuvo/worker/mac/probes.hpp"
#include "zuvo/worker/problems.hpp"

namespace zuvo {

namespace {

// MacHelper is a helper child whose end reads as the sentence of its stderr.
class MacHelper final : public Helper {
 public:
  explicit MacHelper(std::shared_ptr<HelperProcess> process) : process_(std::move(process)) {}

  HelperEnd wait() override {
    // The error tells how the child ended and stderr tells why: exit status 1 with a printed
    // reason reads as that reason, while a clean exit leaves the error empty.
    auto end = process_->finish();
    return helperEnd(Machine::Mac, end.error, end.stderrText);
  }

 private:
  std::shared_ptr<HelperProcess> process_;
};

}  // namespace

halvo::Result<Release> MacPower::holdAwake(DisplayChoice display) { return zuvo::holdAwake(system_, display); }

LidState MacPower::lid() { return zuvo::lid(system_); }

bool MacPower::sleepDisabled() { return zuvo::sleepDisabled(system_); }

Charge MacPower::charge() { return zuvo::charge(system_); }

HeatLook MacPower::heat() {
  auto limit = zuvo::speedLimit(system_);
  if (!limit) return {};
  // The threshold itself is hot: 50 gives Hot, 51 gives Normal.
  return {*limit <= kHotSpeedLimit ? Heat::Hot : Heat::Normal, fmt::format("CPU_Speed_Limit = {}", *limit)};
}

LidAccessAnswer MacPower::lidAccess() {
  return {zuvo::ruleInstalled(system_) ? LidAccess::Granted : LidAccess::Asks, {}};
}

halvo::Result<std::string> MacPower::installRule(const halvo::CancelToken& cancel) {
  if (auto r = zuvo::installRule(system_, lookupUser_, cancel); !r)
    return halvo::fail(halvo::Error::wrap(ruleProblem(r.error()), {r.error()}));
  return "wrote the rule for sudo to " + ruleFile();
}

halvo::Result<std::shared_ptr<Helper>> MacPower::startHelper(const std::string& program, const std::string& flagFile) {
  auto process = HelperProcess::start(system_, program, flagFile, ::getpid());
  // Only a failure to start is reported here; a helper that starts and fails later tells of it
  // through wait().
  if (!process) return halvo::fail(process.error());
  return std::make_shared<MacHelper>(*process);
}

halvo::Result<void> MacPower::enableSleep() { return pmset(system_, {"-a", "disablesleep", "0"}); }

halvo::Result<std::optional<std::string>> MacPower::mendLeftBehind(const std::string& folder,
                                                                   halvo::Duration patience) {
  return zuvo::mendLeftBehind(system_, folder, patience);
}

halvo::Result<std::optional<std::string>> MacPower::leaveRepairAtLogin(const std::string& program) {
  if (!atLogin_) return std::optional<std::string>();
  auto wrote = atLogin_->leave(program);
  if (!wrote)
    return halvo::fail(halvo::wrapErrors("could not leave the entry that enables sleep again at login: {}", wrote.error()));
  // An entry that was not written is no failure: the caller gets success without a text, as when
  // there is no entry to leave.
  if (!*wrote) return std::optional<std::string>();
  return std::optional<std::string>("left " + atLogin_->path() + ", which enables sleep again at login if it was left disabled");
}

}  // namespace zuvo
