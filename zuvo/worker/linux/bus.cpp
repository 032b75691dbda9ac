#include "zuvo/worker/linux/bus.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "halvo/base/stream.hpp"

namespace zuvo::dbus {

namespace {

// A service that does not answer within this long counts as failed, so a hung
// desktop never holds a request for sd-bus's default 25s.
constexpr std::uint64_t kCallLimitUs = 10'000'000;
// A call that lets the service ask the user waits while the user reads the
// agent's dialog and types a password: minutes, not seconds.
constexpr std::uint64_t kUserAnswerLimitUs = 10ull * 60 * 1'000'000;

// sd_bus_get_timeout's deadline (CLOCK_MONOTONIC, µs; UINT64_MAX for none) as a
// poll timeout in milliseconds.
int pollTimeout(std::uint64_t deadline) {
  if (deadline == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  if (deadline <= nowUs) return 0;
  return static_cast<int>((deadline - nowUs + 999) / 1000);
}

// A pipe that turns readable once stop fires, so that a poll() wakes for it.
struct StopWake {
  halvo::Pipe pipe;
  halvo::Subscription sub;  // declared after the pipe, so it goes first: no write to a closed end
};

halvo::Result<StopWake> wakeOn(const halvo::Signal& stop) {
  auto pipe = halvo::makePipe();
  if (!pipe) return halvo::fail(pipe.error());
  StopWake wake{std::move(*pipe), {}};
  wake.sub = stop.onFire([fd = wake.pipe.write.get()] {
    // A full pipe already holds a wake-up.
    char c = 1;
    (void)!::write(fd, &c, 1);
  });
  return wake;
}

// Whether the descriptor beside the connection reported its hang-up or an error.
bool hungUp(const pollfd& p) { return p.fd >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)); }

}  // namespace

halvo::Error callFailure(const Target& t, const char* member, const sd_bus_error* e, int r) {
  std::string message = e && sd_bus_error_is_set(e) && e->message ? e->message : std::strerror(-r);
  return halvo::formatError("{}.{}: {}", t.interface, member, message);
}

halvo::Result<Bus> Bus::open(BusKind kind) {
  sd_bus* b = nullptr;
  const char* call = kind == BusKind::System ? "sd_bus_open_system" : "sd_bus_open_user";
  int r = kind == BusKind::System ? sd_bus_open_system(&b) : sd_bus_open_user(&b);
  if (r < 0) return halvo::fail(halvo::Error::system(call, "", -r));
  Bus bus(b);
  if (r = sd_bus_set_method_call_timeout(b, kCallLimitUs); r < 0)
    return halvo::fail(halvo::Error::system("sd_bus_set_method_call_timeout", "", -r));
  return bus;
}

Bus::~Bus() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

halvo::Result<void> Bus::allowInteraction() {
  if (int r = sd_bus_set_allow_interactive_authorization(bus_, 1); r < 0)
    return halvo::fail(halvo::Error::system("sd_bus_set_allow_interactive_authorization", "", -r));
  if (int r = sd_bus_set_method_call_timeout(bus_, kUserAnswerLimitUs); r < 0)
    return halvo::fail(halvo::Error::system("sd_bus_set_method_call_timeout", "", -r));
  return {};
}

halvo::Result<void> Bus::trivialProperty(const Target& t, const char* name, char type, void* out) {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_trivial(bus_, t.service, t.path, t.interface, name, &e, type, out);
  if (r < 0) {
    auto failure = halvo::wrapErrors("reading {}: {}", name, callFailure(t, "Get", &e, r));
    sd_bus_error_free(&e);
    return halvo::fail(std::move(failure));
  }
  return {};
}

halvo::Result<bool> Bus::boolProperty(const Target& t, const char* name) {
  int value = 0;
  if (auto r = trivialProperty(t, name, 'b', &value); !r) return halvo::fail(r.error());
  return value != 0;
}

halvo::Result<double> Bus::doubleProperty(const Target& t, const char* name) {
  double value = 0;
  if (auto r = trivialProperty(t, name, 'd', &value); !r) return halvo::fail(r.error());
  return value;
}

halvo::Result<std::string> Bus::uniqueName() {
  const char* name = nullptr;
  int r = sd_bus_get_unique_name(bus_, &name);
  if (r < 0) return halvo::fail(halvo::Error::system("sd_bus_get_unique_name", "", -r));
  return std::string(name);
}

halvo::Result<Slot> Bus::matchSignal(const Target& from, const char* member, Handler fn, void* data) {
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus_, &slot, from.service, from.path, from.interface, member, fn, data);
  if (r < 0) return halvo::fail(halvo::Error::system("sd_bus_match_signal", member, -r));
  return Slot(slot);
}

halvo::Result<Slot> Bus::matchOwnerChanges(const char* name, Handler fn, void* data) {
  // The rule names the name, so the bus sends only its changes.
  std::string rule = fmt::format(
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'",
      name);
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_match(bus_, &slot, rule.c_str(), fn, data);
  if (r < 0) return halvo::fail(halvo::Error::system("sd_bus_add_match", name, -r));
  return Slot(slot);
}

halvo::Result<void> Bus::serve(const halvo::Signal& stop, const Beside& beside) {
  auto wake = wakeOn(stop);
  if (!wake) return halvo::fail(wake.error());
  for (;;) {
    if (stop.fired()) return {};
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return halvo::fail(halvo::Error::system("sd_bus_process", "", -r));
    if (sd_bus_is_open(bus_) <= 0) return halvo::fail(halvo::Error("the bus connection ended"));
    if (r > 0) {
      if (beside.settle) beside.settle();
      continue;
    }
    int events = sd_bus_get_events(bus_);
    if (events < 0) return halvo::fail(halvo::Error::system("sd_bus_get_events", "", -events));
    std::uint64_t deadline = UINT64_MAX;
    if (int t = sd_bus_get_timeout(bus_, &deadline); t < 0)
      return halvo::fail(halvo::Error::system("sd_bus_get_timeout", "", -t));
    // Asking for no event still reports a hang-up or an error (and a
    // descriptor of -1 is left out of the wait).
    int own = beside.fd ? beside.fd() : -1;
    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0},
                     {wake->pipe.read.get(), POLLIN, 0},
                     {own, 0, 0}};
    if (::poll(fds, 3, pollTimeout(deadline)) < 0 && errno != EINTR)
      return halvo::fail(halvo::Error::system("poll", "", errno));
    if (hungUp(fds[2])) {
      beside.hungUp();
      if (beside.settle) beside.settle();
    }
  }
}

bool pauseWatching(const halvo::Signal& stop, halvo::Duration pause, const Bus::Beside& beside) {
  auto wake = wakeOn(stop);
  if (!wake) return stop.waitFor(pause);
  const auto until = halvo::Clock::now() + pause;
  while (!stop.fired()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - halvo::Clock::now());
    if (left.count() <= 0) return false;
    int own = beside.fd ? beside.fd() : -1;
    pollfd fds[2] = {{wake->pipe.read.get(), POLLIN, 0}, {own, 0, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return stop.waitFor(left);
    if (hungUp(fds[1])) beside.hungUp();
  }
  return true;
}

}  // namespace zuvo::dbus
