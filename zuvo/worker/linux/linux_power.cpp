/*
 * Answers the worker's questions about power on Linux and takes its locks, through logind, UPower
 * and polkit. The holds and helpers it hands out are also noted in Shared, by weak reference, so
 * their lock states can be asked for later without keeping them alive. When a lock changes, its
 * callback runs Shared::changed(), which tells the listeners that followChanges() registered; they
 * can then read holdState() and sleepDisabled() anew. The callbacks capture Shared rather than
 * this object, so they may outlive it.
 */
#include "zuvo/worker/linux/linux_power.hpp"

#include <unistd.h>

#include <algorithm>

#include "zuvo/worker/linux/bus.hpp"
#include "zuvo/worker/linux/logind.hpp"
#include "zuvo/worker/linux/logind_helper_process.hpp"
#include "zuvo/worker/linux/logind_hold.hpp"
#include "zuvo/worker/linux/upower_charge.hpp"
#include "zuvo/worker/linux/upower_lid.hpp"
#include "zuvo/worker/texts.hpp"

namespace zuvo {

namespace {

const WorkerTexts& texts() { return workerTexts(Machine::Linux); }

// polkit's answer for the closed-lid locks, asked on a connection of its own.
halvo::Result<logind::Authorization> askPolkit(logind::Interaction interaction) {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return halvo::fail(system.error());
  // Comes before the question, because it raises the connection's call limit from 10 seconds to 10
  // minutes; otherwise the call would fail while the user is still typing.
  if (interaction == logind::Interaction::Allowed) {
    if (auto r = system->allowInteraction(); !r) return halvo::fail(r.error());
  }
  return logind::authorization(*system, logind::kLidActions, interaction);
}

}  // namespace

void LinuxPower::Shared::changed() {
  std::vector<std::function<void()>> tell;
  {
    std::lock_guard lk(mu);
    // Copied under the lock and called outside it, since a listener may ask holdState(), which
    // takes mu itself.
    tell = listeners;
  }
  for (const auto& fn : tell) fn();
}

namespace {

// Whether any of `locks` that still lives stands in `state`; forgets those
// that are gone.
template <class T>
bool anyIn(std::vector<std::weak_ptr<const T>>& locks, LockState state, LockState (T::*read)() const) {
  // Changes the list, so the caller must hold mu. An entry can still expire after this, hence the
  // check on live below.
  std::erase_if(locks, [](const auto& l) { return l.expired(); });
  return std::ranges::any_of(locks, [&](const auto& l) {
    auto live = l.lock();
    return live && (*live.*read)() == state;
  });
}

}  // namespace

bool LinuxPower::Shared::anyHold(LockState state) {
  std::lock_guard lk(mu);
  // Takes each lock's own mutex while mu is held. KeptLock therefore has to report changes with
  // its mutex released, or changed() could deadlock against this.
  return anyIn(holds, state, &KeptLock::state);
}

bool LinuxPower::Shared::anyHelper(LockState state) {
  std::lock_guard lk(mu);
  return anyIn(helpers, state, &LogindHelper::lockState);
}

LinuxPower::LinuxPower(std::string thermalRoot)
    : shared_(std::make_shared<Shared>()), thermal_(std::move(thermalRoot)) {}

halvo::Result<Release> LinuxPower::holdAwake(DisplayChoice display) {
  auto hold = holdThroughLogind(display, [shared = shared_](LockState) { shared->changed(); });
  if (!hold) return halvo::fail(hold.error());
  std::lock_guard lk(shared_->mu);
  shared_->holds.push_back(hold->lock);
  return std::move(hold->release);
}

LidState LinuxPower::lid() {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return {};
  return upower::readLid(*system);
}

Charge LinuxPower::charge() {
  auto system = dbus::Bus::open(dbus::BusKind::System);
  if (!system) return {};
  return upower::readCharge(*system);
}

bool LinuxPower::sleepDisabled() { return shared_->anyHelper(LockState::Held); }

HoldState LinuxPower::holdState() {
  // One lost lock outweighs those still held, and with no locks at all the answer is InHand.
  bool lost = shared_->anyHold(LockState::Lost) || shared_->anyHelper(LockState::Lost);
  return lost ? HoldState::Lost : HoldState::InHand;
}

LidAccessAnswer LinuxPower::lidAccess() {
  auto answer = askPolkit(logind::Interaction::None);
  // A bus that cannot be reached also counts as refused, but with the error in the text.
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
  // Challenge fails here too: only a completed authorization counts.
  if (*answer != logind::Authorization::Authorized) return halvo::fail(sentence(texts().passwordNotGiven));
  return std::string("polkit allowed closed-lid mode once the user authenticated");
}

halvo::Result<std::shared_ptr<Helper>> LinuxPower::startHelper(const std::string& program,
                                                              const std::string& flagFile) {
  auto helper = LogindHelper::start(program, flagFile, ::getpid(), [shared = shared_] { shared->changed(); });
  if (!helper) return halvo::fail(helper.error());
  {
    std::lock_guard lk(shared_->mu);
    shared_->helpers.push_back(*helper);
  }
  return std::shared_ptr<Helper>(*helper);
}

bool LinuxPower::followChanges(std::function<void()> changed, halvo::Signal stop) {
  {
    std::lock_guard lk(shared_->mu);
    shared_->listeners.push_back(changed);
  }
  // UPower's changes arrive on this task and lock changes on others, so the listener must stand
  // being called from several threads at once.
  halvo::startTaskOrThrow([changed = std::move(changed), stop] { upower::follow(changed, stop); });
  return true;
}

}  // namespace zuvo
