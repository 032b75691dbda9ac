#include "zuvo/worker/linux/kept_lock.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "halvo/base/concurrency.hpp"

namespace zuvo {

namespace {

// How long a watch whose bus connection ended waits before it connects again.
constexpr auto kRetryEvery = std::chrono::seconds(5);

}  // namespace

struct KeptLock::Body {
  const char* what;
  std::string why;
  logind::Interaction interaction;
  Told told;
  halvo::Signal stop;  // fires once the lock is let go

  mutable std::mutex mu;
  halvo::UniqueFd fd;
  LockState state = LockState::None;
  bool released = false;

  // The watch's own notes: its handler makes them, settle() acts on them.
  bool ownerLeft = false;
  bool logindBack = false;
  bool tryAgain = false;

  // A connection of the lock's, with logind's owner changes followed on it
  // before any lock is taken, so that none goes unseen.
  struct Connection {
    dbus::Bus bus;
    dbus::Slot owners;  // declared after the bus, so it goes first
  };
  halvo::Result<Connection> connect();
  static int onOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*);

  halvo::Result<void> takeOn(dbus::Bus& bus);
  void lose();
  void settle(dbus::Bus& bus);
  int watchedFd() const;
  void watch(Connection c);
};

int KeptLock::Body::onOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
  const char *name = nullptr, *old = nullptr, *now = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old, &now) < 0) return 0;
  auto& body = *static_cast<Body*>(data);
  // A logind that left, or was replaced, took its locks with it.
  if (old && *old) body.ownerLeft = true;
  if (now && *now) body.logindBack = true;
  return 0;
}

halvo::Result<KeptLock::Body::Connection> KeptLock::Body::connect() {
  auto bus = dbus::Bus::open(dbus::BusKind::System);
  if (!bus) return halvo::fail(bus.error());
  // logind asks polkit for some locks; where polkit asks for a password, its
  // agent asks the user, and the answer is waited for.
  if (interaction == logind::Interaction::Allowed) {
    if (auto r = bus->allowInteraction(); !r) return halvo::fail(r.error());
  }
  auto owners = bus->matchOwnerChanges(logind::kManager.service, onOwnerChanged, this);
  if (!owners) return halvo::fail(owners.error());
  return Connection{std::move(*bus), std::move(*owners)};
}

halvo::Result<void> KeptLock::Body::takeOn(dbus::Bus& bus) {
  auto lock = logind::inhibit(bus, what, why);
  if (!lock) return halvo::fail(lock.error());
  {
    std::lock_guard lk(mu);
    // Let go of while logind answered: the new lock closes here.
    if (released) return {};
    fd = std::move(*lock);
    state = LockState::Held;
  }
  told(LockState::Held);
  return {};
}

void KeptLock::Body::lose() {
  {
    std::lock_guard lk(mu);
    if (released || state != LockState::Held) return;
    fd.reset();
    state = LockState::Lost;
  }
  told(LockState::Lost);
}

void KeptLock::Body::settle(dbus::Bus& bus) {
  if (std::exchange(ownerLeft, false)) lose();
  bool again = std::exchange(logindBack, false);
  again = std::exchange(tryAgain, false) || again;
  bool lost;
  {
    std::lock_guard lk(mu);
    lost = state == LockState::Lost && !released;
  }
  // A take that fails waits for logind to come back on the bus.
  if (again && lost) (void)takeOn(bus);
}

int KeptLock::Body::watchedFd() const {
  std::lock_guard lk(mu);
  return fd.get();
}

void KeptLock::Body::watch(Connection c) {
  dbus::Bus::Beside beside{
      .fd = [this] { return watchedFd(); },
      // logind dropped this lock, or its end went with it: taken again at
      // once if a logind answers.
      .hungUp =
          [this] {
            lose();
            tryAgain = true;
          },
      .settle = [&c, this] { settle(c.bus); },
  };
  for (;;) {
    // However the connection ends, the watch connects again after a pause.
    (void)c.bus.serve(stop, beside);
    // With the bus gone, logind may be gone too, and the lock with it.
    if (dbus::pauseWatching(stop, kRetryEvery, beside)) return;
    auto again = connect();
    if (!again) continue;
    c.owners.reset();
    c = std::move(*again);
    // Whatever changed while nobody watched: a lock lost is taken again now.
    tryAgain = true;
    settle(c.bus);
  }
}

halvo::Result<std::shared_ptr<KeptLock>> KeptLock::take(const char* what, std::string why,
                                                        logind::Interaction interaction, Told told) {
  auto body = std::make_shared<Body>();
  body->what = what;
  body->why = std::move(why);
  body->interaction = interaction;
  body->told = std::move(told);
  auto c = body->connect();
  if (!c) return halvo::fail(c.error());
  if (auto r = body->takeOn(c->bus); !r) return halvo::fail(r.error());
  std::shared_ptr<KeptLock> kept(new KeptLock(body));
  auto connection = std::make_shared<Body::Connection>(std::move(*c));
  if (auto r = halvo::startTask([body, connection] { body->watch(std::move(*connection)); }); !r)
    return halvo::fail(r.error());
  return kept;
}

KeptLock::~KeptLock() { release(); }

LockState KeptLock::state() const {
  std::lock_guard lk(body_->mu);
  return body_->state;
}

void KeptLock::release() {
  bool wasLost;
  {
    std::lock_guard lk(body_->mu);
    if (std::exchange(body_->released, true)) return;
    wasLost = body_->state == LockState::Lost;
    body_->state = LockState::None;
    body_->fd.reset();
  }
  body_->stop.fire();
  if (wasLost) body_->told(LockState::None);
}

}  // namespace zuvo
