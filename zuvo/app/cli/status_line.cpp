/*
 * Turns a status record into one line of sentences: the switch first, then one sentence for each
 * hold in the record's order, then the problem text. The small readers give a blank value for a
 * key that is missing or of another type, so the sentence builders can use the results unchecked
 * and a partial record still yields a line.
 */
#include "zuvo/app/cli/status_line.hpp"

#include <fmt/format.h>

#include "zuvo/app/cli/channel.hpp"
#include "zuvo/contract/status_contract.hpp"

namespace zuvo::cli {
namespace {

using halvo::json::Value;
namespace key = contract::key;

std::string text(const Value& status, std::string_view name) {
  const Value* v = memberOf(status, name);
  return v && v->type == Value::Type::String ? v->text : std::string();
}

bool flag(const Value& status, std::string_view name) {
  const Value* v = memberOf(status, name);
  return v && v->type == Value::Type::Bool && v->boolean;
}

long long number(const Value& status, std::string_view name) {
  const Value* v = memberOf(status, name);
  if (!v || v->type != Value::Type::Number) return 0;
  // The number is held as text. stoll throws when it is out of range, which reads as 0 like a
  // missing key; a fraction is dropped, so 1.5 reads as 1.
  try {
    return std::stoll(v->text);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string hours(long long minutes) {
  // 90 gives "90 minutes" and 120 gives "2 hours".
  if (minutes % 60 != 0) return fmt::format("{} minutes", minutes);
  return minutes == 60 ? "an hour" : fmt::format("{} hours", minutes / 60);
}

// "On until 14:30, lid open only, display may turn off."
std::string switchSentence(const Value& status) {
  const auto phase = contract::fromWireName<contract::Phase>(text(status, key::kPhase));
  if (!flag(status, key::kOn)) return phase == contract::Phase::Stopping ? "Turning off." : "Off.";
  const long long minutes = number(status, key::kMinutes);
  const std::string until = text(status, key::kUntil);
  // Zero minutes means no end, whatever the end time says. The length is used only when the end
  // time is blank: 60 then gives "for an hour".
  std::string when = minutes == 0   ? "until turned off"
                     : until.empty() ? "for " + hours(minutes)
                                     : "until " + until;
  const bool closed = text(status, key::kMode) == contract::wireName(contract::Mode::Closed);
  std::string line = fmt::format("On {}, {}, {}.", when,
                                 closed ? "even with the lid closed" : "lid open only",
                                 flag(status, key::kDisplay) ? "display kept on" : "display may turn off");
  if (phase == contract::Phase::Starting) line += " Keeping it awake with the lid closed is still starting.";
  return line;
}

// "Kept awake while `make -j8` runs, display kept on."
std::string holdSentence(const Value& hold) {
  namespace hold_key = contract::hold_key;
  const std::string description = text(hold, hold_key::kDescription);
  // Any other kind, or none, shows its description without backquotes.
  const bool command = text(hold, hold_key::kKind) == contract::wireName(contract::HoldKind::Command);
  return fmt::format("Kept awake while {} runs{}.", command ? "`" + description + "`" : description,
                     flag(hold, hold_key::kDisplay) ? ", display kept on" : "");
}

}  // namespace

std::string statusLine(const Value& status) {
  std::string line = switchSentence(status);
  if (const Value* holds = memberOf(status, key::kHolds); holds && holds->type == Value::Type::Array)
    for (const Value& hold : holds->items) line += " " + holdSentence(hold);
  if (const std::string problem = text(status, key::kProblem); !problem.empty()) line += " " + problem;
  return line;
}

}  // namespace zuvo::cli
