#include "zuvo/worker/linux/linux_power.hpp"

#include <unistd.h>

#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/linux/logind.hpp"
#include "zuvo/worker/linux/logind_helper_process.hpp"
#include "zuvo/worker/linux/logind_hold.hpp"
#include "zuvo/worker/linux/upower_lid.hpp"
#include "zuvo/worker/texts.hpp"

namespace zuvo {

namespace {

const WorkerTexts& texts() { return workerTexts(Machine::Linux); }

// polkit's answer for the closed-lid locks, asked on a connection of its own.
halvo::Result<logind::Authorization> askPolkit(logind::Interaction interaction) {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return halvo::fail(system.error());
  if (interaction == logind::Interaction::Allowed) {
    if (auto r = system->allowInteraction(); !r) return halvo::fail(r.error());
  }
  return logind::authorization(*system, logind::kLidActions, interaction);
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

LidAccessAnswer LinuxPower::lidAccess() {
  auto answer = askPolkit(logind::Interaction::None);
  if (!answer) return {LidAccess::Refused, sentence(texts().noPolkit, {answer.error()})};
  switch (*answer) {
    case logind::Authorization::Authorized:
      return {LidAccess::Granted, {}};
    case logind::Authorization::Challenge:
      return {LidAccess::Asks, {}};
    case logind::Authorization::NotAuthorized:
      break;
  }
  return {LidAccess::Refused, sentence(texts().lidRefused)};
}

// polkit's dialog belongs to its agent, which this call cannot close: a
// cancel counts before the question is asked only.
halvo::Result<std::string> LinuxPower::installRule(const halvo::CancelToken& cancel) {
  if (cancel.cancelled()) return halvo::fail(sentence(texts().passwordNotGiven, {*cancel.err()}));
  auto answer = askPolkit(logind::Interaction::Allowed);
  if (!answer) return halvo::fail(sentence(texts().passwordNotGiven, {answer.error()}));
  if (*answer != logind::Authorization::Authorized) return halvo::fail(sentence(texts().passwordNotGiven));
  return std::string("polkit allowed closed-lid mode once the user authenticated");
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
  halvo::startTaskOrThrow([changed = std::move(changed), stop] { upower::followLid(changed, stop); });
  return true;
}

}  // namespace zuvo
