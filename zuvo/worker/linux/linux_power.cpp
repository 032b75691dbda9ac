#include "zuvo/worker/linux/linux_power.hpp"

#include <unistd.h>

#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/linux/logind.hpp"
#include "zuvo/worker/linux/logind_helper_process.hpp"
#include "zuvo/worker/linux/logind_hold.hpp"
#include "zuvo/worker/linux/upower_lid.hpp"

namespace zuvo {

namespace {

constexpr std::string_view kNotAllowed =
    "This machine does not allow keeping it awake with the lid closed: polkit does not grant this user "
    "logind's lid and sleep locks.";

halvo::Result<bool> lidLocksAllowed() {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return halvo::fail(system.error());
  return logind::allowed(*system, logind::kLidActions);
}

}  // namespace

void LinuxPower::Shared::held(bool on) {
  std::vector<std::function<void()>> tell;
  {
    std::lock_guard lk(mu);
    holding += on ? 1 : -1;
    tell = listeners;
  }
  for (const auto& fn : tell) fn();
}

LinuxPower::LinuxPower() : shared_(std::make_shared<Shared>()) {}

halvo::Result<Release> LinuxPower::holdAwake(DisplayChoice display) { return holdThroughLogind(display); }

LidState LinuxPower::lid() {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return {};
  return upower::readLid(*system);
}

bool LinuxPower::sleepDisabled() {
  std::lock_guard lk(shared_->mu);
  return shared_->holding > 0;
}

bool LinuxPower::ruleInstalled() {
  auto allowed = lidLocksAllowed();
  return allowed && *allowed;
}

halvo::Result<std::string> LinuxPower::installRule() {
  auto allowed = lidLocksAllowed();
  if (!allowed)
    return halvo::fail(halvo::wrapf(
        "It could not be checked whether this machine allows keeping it awake with the lid closed: {}.",
        allowed.error()));
  if (!*allowed) return halvo::fail(halvo::Error(std::string(kNotAllowed)));
  return std::string("polkit");
}

halvo::Result<std::shared_ptr<Helper>> LinuxPower::startHelper(const std::string& program,
                                                              const std::string& flagFile) {
  auto helper = LogindHelper::start(program, flagFile, ::getpid(),
                                    [shared = shared_](bool held) { shared->held(held); });
  if (!helper) return halvo::fail(helper.error());
  return std::shared_ptr<Helper>(*helper);
}

bool LinuxPower::followChanges(std::function<void()> changed, halvo::Signal stop) {
  {
    std::lock_guard lk(shared_->mu);
    shared_->listeners.push_back(changed);
  }
  halvo::go([changed = std::move(changed), stop] { upower::followLid(changed, stop); });
  return true;
}

}  // namespace zuvo
