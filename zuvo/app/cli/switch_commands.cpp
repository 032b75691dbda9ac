#include "zuvo/app/cli/switch_commands.hpp"

#include "zuvo/app/cli/commands.hpp"
#include "zuvo/app/cli/exit_code.hpp"
#include "zuvo/app/cli/status_line.hpp"
#include "zuvo/contract/status_contract.hpp"

namespace zuvo::cli {

namespace key = contract::key;
using halvo::json::Value;

int failed(Terminal& terminal, const halvo::Error& error) {
  terminal.err(error.text() + "\n");
  return code(error.is(ErrNotListening()) ? ExitCode::NotRunning : ExitCode::Failed);
}

int failed(Terminal& terminal, const std::string& sentence) {
  terminal.err(sentence + "\n");
  return code(ExitCode::Failed);
}

namespace {

// The reply's status line on standard output, or its sentence on standard error.
int said(Terminal& terminal, const halvo::Result<Reply>& reply) {
  if (!reply) return failed(terminal, reply.error());
  if (!reply->ok) return failed(terminal, reply->error);
  terminal.out(statusLine(reply->status) + "\n");
  return code(ExitCode::Done);
}

// The setOptions payload: the status's options with the command's in their place.
std::string optionsWith(const OnCommand& command, const Value& status) {
  auto member = [&](std::string_view name) { return memberOf(status, name); };
  halvo::json::Writer w;
  w.beginObject();
  w.key(key::kMode);
  std::string_view mode = contract::wireName(contract::Mode::Open);
  if (command.mode) mode = contract::wireName(*command.mode);
  else if (const Value* m = member(key::kMode); m && contract::fromWireName<contract::Mode>(m->text)) mode = m->text;
  w.value(mode);
  w.key(key::kDisplay);
  const Value* display = member(key::kDisplay);
  w.value(command.display ? *command.display == Display::KeptOn : display && display->boolean);
  w.key(key::kMinutes);
  if (command.minutes) w.value(*command.minutes);
  else if (const Value* m = member(key::kMinutes); m && m->type == Value::Type::Number) w.raw(m->text);
  else w.value(0);
  if (const Value* floor = member(key::kBatteryFloor); floor && floor->type == Value::Type::Number) {
    w.key(key::kBatteryFloor);
    w.raw(floor->text);
  }
  w.endObject();
  return w.take();
}

// The switch is off and holds alone keep the machine awake: the status then
// shows the holds' mode, while the worker keeps the switch's own to give back
// as the switch goes on.
bool holdsAlone(const Value& status) {
  const Value* on = memberOf(status, key::kOn);
  const Value* holds = memberOf(status, key::kHolds);
  return !(on && on->boolean) && holds && holds->type == Value::Type::Array && !holds->items.empty();
}

}  // namespace

int turnOn(const OnCommand& command, const AppPlace& place, Terminal& terminal) {
  auto channel = reachApp(place, WhenAbsent::Start);
  if (!channel) return failed(terminal, channel.error());
  if (command != OnCommand{}) {
    auto status = channel->call("status");
    if (!status || !status->ok) return said(terminal, status);
    // Options sent now would take the holds' mode for the switch's: turned on
    // first, the switch shows its own, and the options start from that.
    if (!command.mode && holdsAlone(status->status)) {
      auto on = channel->call("turnOn");
      if (!on || !on->ok) return said(terminal, on);
      return said(terminal, channel->call("setOptions", optionsWith(command, on->status)));
    }
    auto set = channel->call("setOptions", optionsWith(command, status->status));
    if (!set || !set->ok) return said(terminal, set);
  }
  return said(terminal, channel->call("turnOn"));
}

int turnOff(const AppPlace& place, Terminal& terminal) {
  auto channel = reachApp(place, WhenAbsent::Fail);
  if (!channel) return failed(terminal, channel.error());
  return said(terminal, channel->call("turnOff"));
}

int showStatus(const StatusCommand& command, const AppPlace& place, Terminal& terminal) {
  auto channel = reachApp(place, WhenAbsent::Fail);
  if (!channel) return failed(terminal, channel.error());
  auto reply = channel->call("status");
  if (command.output == Output::Json && reply && reply->ok) {
    terminal.out(reply->statusJson + "\n");
    return code(ExitCode::Done);
  }
  return said(terminal, reply);
}

}  // namespace zuvo::cli
