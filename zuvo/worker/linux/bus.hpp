#pragma once
// A D-Bus connection of the worker's own (sd-bus), to the system bus or to the
// session bus, and the few things the Linux backend does with one: call a
// method, read a property, follow signals. Failures name the call and carry
// the bus's own text.
//
// Each Bus is a private connection: what a service ties to the connection (the
// desktop's inhibits) ends when the Bus is closed or its process ends. A Bus
// is used by one task at a time.

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/failures.hpp"

namespace zuvo::dbus {

enum class BusKind { System, Session };

// Where a call goes: a service's object and one of its interfaces.
struct Target {
  const char* service;
  const char* path;
  const char* interface;
};

// The failure of a call: "interface.member: the bus's message".
halvo::Error callFailure(const Target& t, const char* member, const sd_bus_error* e, int r);

// Frees a match's slot when it goes, which ends the match.
struct SlotDeleter {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// Reply owns a method's reply message.
class Reply {
 public:
  explicit Reply(sd_bus_message* m) : m_(m) {}
  Reply(Reply&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
  Reply& operator=(Reply&& o) noexcept {
    std::swap(m_, o.m_);
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { sd_bus_message_unref(m_); }

  sd_bus_message* get() const { return m_; }
  // Reads the next values by sd-bus's type string into `out`.
  template <class... A>
  halvo::Result<void> read(const char* types, A*... out) {
    int r = sd_bus_message_read(m_, types, out...);
    if (r < 0) return halvo::fail(halvo::Error::system("sd_bus_message_read", types, -r));
    return {};
  }

 private:
  sd_bus_message* m_;
};

// Bus owns one connection.
class Bus {
 public:
  // Opens a new connection: the system bus at DBUS_SYSTEM_BUS_ADDRESS or its
  // usual place, the session bus at DBUS_SESSION_BUS_ADDRESS or the user's
  // runtime folder.
  static halvo::Result<Bus> open(BusKind kind);

  Bus(Bus&& o) noexcept : bus_(std::exchange(o.bus_, nullptr)) {}
  Bus& operator=(Bus&& o) noexcept {
    std::swap(bus_, o.bus_);
    return *this;
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  // Flushes what is still queued and closes the connection.
  ~Bus();

  // Calls a method with arguments by sd-bus's type string, waiting for its reply.
  template <class... A>
  halvo::Result<Reply> call(const Target& t, const char* member, const char* types, A... args) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, t.service, t.path, t.interface, member, &e, &reply, types, args...);
    if (r < 0) {
      auto failure = callFailure(t, member, &e, r);
      sd_bus_error_free(&e);
      return halvo::fail(std::move(failure));
    }
    return Reply(reply);
  }

  // Lets the services this connection calls ask the user to authenticate
  // before they answer (polkit's agent shows its dialog), and so waits for
  // each answer as long as a person may take.
  halvo::Result<void> allowInteraction();

  // Reads a boolean property, or a double's.
  halvo::Result<bool> boolProperty(const Target& t, const char* name);
  halvo::Result<double> doubleProperty(const Target& t, const char* name);

  // This connection's unique name on the bus (":1.42").
  halvo::Result<std::string> uniqueName();

  // Calls `fn` for every signal `member` of `interface` that `sender` sends from
  // `path`, while the returned slot lives and serve() runs.
  using Handler = sd_bus_message_handler_t;
  halvo::Result<Slot> matchSignal(const Target& from, const char* member, Handler fn, void* data);

  // Calls `fn` for every change of `name`'s owner on the bus (the bus's
  // NameOwnerChanged: the name, its old owner and its new one, "" for none),
  // while the returned slot lives and serve() runs.
  halvo::Result<Slot> matchOwnerChanges(const char* name, Handler fn, void* data);

  // What a serving loop watches beside the connection: a descriptor of its own
  // (asked for anew before each wait; -1 for none), whose hang-up or error
  // calls `hungUp`, and `settle`, called after each message dispatched and each
  // hang-up, where what the handlers noted may call the bus again.
  struct Beside {
    std::function<int()> fd;
    std::function<void()> hungUp;
    std::function<void()> settle;
  };

  // Dispatches what arrives until stop fires (then succeeds) or the connection
  // ends (then fails). Waits without polling: nothing runs while nothing comes.
  halvo::Result<void> serve(const halvo::Signal& stop, const Beside& beside = {});

  sd_bus* get() const { return bus_; }

 private:
  explicit Bus(sd_bus* b) : bus_(b) {}
  // Reads a property of a basic type (sd-bus's type character) into `out`.
  halvo::Result<void> trivialProperty(const Target& t, const char* name, char type, void* out);
  sd_bus* bus_;
};

// The time between two connections: waits `pause` or until stop fires (then
// true), watching the descriptor beside as serve() does, so that what hangs
// up while there is no bus is seen at once. `settle` is left for the next
// connection.
bool pauseWatching(const halvo::Signal& stop, halvo::Duration pause, const Bus::Beside& beside);

}  // namespace zuvo::dbus
