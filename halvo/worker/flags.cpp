/*
 * Turns command-line arguments into typed values written straight into variables the caller owns.
 * Defining a flag stores a pointer to its target, a kind and the target's value at that moment as
 * text. parse then calls parseOne repeatedly, which splits one argument into name and value, looks
 * the name up and hands both to set for conversion. Define flags before parsing, and keep the
 * targets alive as long as the set is parsed. The usage text is built from the same stored
 * records.
 */
#include "halvo/worker/flags.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <variant>

#include "halvo/base/process.hpp"
#include "halvo/base/text.hpp"

namespace halvo {

namespace {

// Every bad value is reported with one of two short reasons.
const char* kParseError = "parse error";
const char* kRangeError = "value out of range";

// Only these exact spellings count, so "yes" or "tRUE" gives nullopt, as does an empty text; set
// turns that into a parse error.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// Sets the one bit by which ASCII upper and lower case differ: 'X' (0x58) becomes 'x' (0x78).
// Digits already have that bit and stay as they are.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only separate digits (or follow a base prefix).
bool underscoreOK(std::string_view s) {
  // The kind of the last character seen: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1F" is accepted while "_1" is not.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore at the very end has no digit after it.
  return saw != '_';
}

// Takes a base prefix off s: 0x, 0o, 0b, or a leading zero for octal; base 10 without one.
int takeBasePrefix(std::string_view& s) {
  // Reads s[0] unchecked, so the caller must pass a non-empty text.
  if (s[0] != '0') return 10;
  // A prefix needs at least one character after it. A bare "0x" is therefore taken as octal with
  // the digit 'x', which parseInt refuses.
  if (s.size() >= 3) {
    switch (lower(s[1])) {
      case 'x': s.remove_prefix(2); return 16;
      case 'o': s.remove_prefix(2); return 8;
      case 'b': s.remove_prefix(2); return 2;
      default: break;
    }
  }
  // Dropping the zero leaves "10" of "010", read in base 8 as 8; a lone "0" becomes empty, which
  // parseInt handles.
  s.remove_prefix(1);
  return 8;
}

// The value of one digit in any base up to 36, or -1.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  return -1;
}

// An optional sign, then a decimal, 0x, 0o, 0b or leading-zero octal number,
// with underscores between digits allowed. Returns the reason on failure.
std::variant<std::int64_t, const char*> parseInt(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return kParseError;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return kParseError;
  }
  int base = takeBasePrefix(s);
  if (s.empty()) return std::int64_t{0};  // "0" alone
  // The magnitude is gathered unsigned, and a negative number may reach 2^63, one more than a
  // positive one.
  std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t n = 0;
  bool sawUnderscore = false;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    int d = digitValue(c);
    if (d < 0 || d >= base) return kParseError;
    auto ud = static_cast<std::uint64_t>(d);
    auto ub = static_cast<std::uint64_t>(base);
    // Tests whether n * ub + ud would pass limit without computing it, since the product could
    // wrap. For 9223372036854775808 the last step has n = 922337203685477580 and (limit - 8) / 10
    // = 922337203685477579, so it overflows.
    if (overflow || n > (limit - ud) / ub) {
      overflow = true;
      // Reading goes on after an overflow so that a bad digit further along is still reported as a
      // parse error, not a range error.
      continue;
    }
    n = n * ub + ud;
  }
  // Checks the untouched s0, because the rule depends on the prefix that has been cut off s.
  if (sawUnderscore && !underscoreOK(s0)) return kParseError;
  if (overflow) return kRangeError;
  // 2^63 has no positive int64_t counterpart to negate, so the minimum is returned directly.
  if (neg) return n == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

// The placeholder name in a usage line: a back-quoted word in the help text, or
// the flag's type.
std::pair<std::string, std::string> unquoteUsage(std::string_view kindName, const std::string& help) {
  // "at most `count` tries" gives the name "count" and the text "at most count tries". A single
  // unpaired quote leaves the help unchanged.
  auto open = help.find('`');
  if (open != std::string::npos) {
    auto close = help.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = help.substr(open + 1, close - open - 1);
      std::string text = help.substr(0, open) + name + help.substr(close + 1);
      return {name, text};
    }
  }
  return {std::string(kindName), help};
}

// from must not be empty: it would match at pos without moving it, and the loop would not end.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

const Error& ErrHelp() {
  static const Error e("flag: help requested");
  return e;
}

// The default text is read from *target here, so the variable must hold its starting value before
// the flag is defined. The kind must match the pointer's type, because set casts the untyped
// target by kind.
void FlagSet::boolFlag(std::string name, bool* target, std::string help) {
  add(Flag{std::move(name), Kind::Bool, target, std::move(help), *target ? "true" : "false"});
}

void FlagSet::stringFlag(std::string name, std::string* target, std::string help) {
  add(Flag{std::move(name), Kind::String, target, std::move(help), *target});
}

void FlagSet::intFlag(std::string name, std::int64_t* target, std::string help) {
  add(Flag{std::move(name), Kind::Int, target, std::move(help), std::to_string(*target)});
}

void FlagSet::add(Flag f) {
  if (find(f.name)) {
    // A flag defined twice is a programming error, stopped at once.
    std::fprintf(stderr, "%s flag redefined: %s\n", program_.c_str(), f.name.c_str());
    exitProcess(2);
  }
  flags_.push_back(std::move(f));
}

// The result points into flags_, so adding another flag may invalidate it.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

// Flags are applied as they are read, so those before a failing argument keep their new values,
// while rest_ stays empty.
Result<void> FlagSet::parse(const std::vector<std::string>& args) {
  rest_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    auto more = parseOne(args, i);
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  // Here i is at the first argument that is not a flag, just past "--", or at the end.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

Result<bool> FlagSet::parseOne(const std::vector<std::string>& args, std::size_t& i) {
  const std::string& s = args[i];
  // An empty text or a lone "-" is not a flag; i stays put, so it ends up in rest_.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = s[1] == '-' ? 2 : 1;
  if (s == "--") {  // ends the flags
    i++;
    return false;
  }
  std::string name = s.substr(minuses);
  // At most two dashes are taken off, so "---json" leaves "-json" and is refused here.
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail(formatError("bad flag syntax: {}", s));
  // Moves on before the value is looked for, so that args[i] below is the argument after the flag.
  i++;
  std::optional<std::string> value;
  // Only the first '=' splits: "-helper=x=y" gives the value "x=y". "-parent=" gives an empty
  // value, which differs from none.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  const Flag* f = find(name);
  if (!f) {
    // Reached only when no flag of that name is defined, so a program can define its own "h" or
    // "help".
    if (name == "help" || name == "h") return fail(ErrHelp());
    return fail(formatError("flag provided but not defined: -{}", name));
  }
  // Flags with a value take the next argument when "=value" is missing.
  if (!value && f->kind != Kind::Bool && i < args.size()) value = args[i++];
  if (auto r = set(*f, name, value); !r) return fail(r.error());
  return true;
}

Result<void> FlagSet::set(const Flag& f, const std::string& name, const std::optional<std::string>& value) {
  switch (f.kind) {
    case Kind::Bool: {
      if (!value) {
        *static_cast<bool*>(f.target) = true;
        return {};
      }
      auto b = parseBool(*value);
      if (!b) return fail(formatError("invalid boolean value {} for -{}: {}", quotedText(*value), name, kParseError));
      *static_cast<bool*>(f.target) = *b;
      return {};
    }
    case Kind::String:
      // parseOne has already tried the next argument, so a value is missing only when the flag
      // came last.
      if (!value) return fail(formatError("flag needs an argument: -{}", name));
      *static_cast<std::string*>(f.target) = *value;
      return {};
    case Kind::Int: {
      if (!value) return fail(formatError("flag needs an argument: -{}", name));
      auto n = parseInt(*value);
      if (auto* reason = std::get_if<const char*>(&n))
        return fail(formatError("invalid value {} for flag -{}: {}", quotedText(*value), name, *reason));
      *static_cast<std::int64_t*>(f.target) = std::get<std::int64_t>(n);
      return {};
    }
  }
  return {};
}

std::string FlagSet::usage() const {
  std::string out = program_.empty() ? "Usage:\n" : "Usage of " + program_ + ":\n";
  // Sorts pointers, leaving flags_ in the order of definition.
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    // A yes/no flag has no type name, so it shows a placeholder only if its help has a back-quoted
    // word.
    std::string_view kindName = f->kind == Kind::Bool ? "" : f->kind == Kind::String ? "string" : "int";
    auto [placeholder, help] = unquoteUsage(kindName, f->help);
    std::string line = "  -" + f->name;
    if (!placeholder.empty()) line += " " + placeholder;
    // One-letter yes/no flags keep their help on the same line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      line += "\n    \t";
    }
    // Further lines of the help are indented like the first.
    line += replaceAll(help, "\n", "\n    \t");
    // A default of false, empty or 0 is left out of the text.
    bool zero = f->kind == Kind::Bool ? f->defValue == "false" : f->kind == Kind::String ? f->defValue.empty() : f->defValue == "0";
    if (!zero) {
      if (f->kind == Kind::String) {
        line += " (default " + quotedText(f->defValue) + ")";
      } else {
        line += " (default " + f->defValue + ")";
      }
    }
    out += line + "\n";
  }
  return out;
}

void FlagSet::parseOrExit(const std::vector<std::string>& args) {
  auto r = parse(args);
  if (r) return;
  if (r.error().is(ErrHelp())) {
    std::fputs(usage().c_str(), stderr);
    // Asking for help counts as success, hence status 0; the lines below serve the other failures.
    exitProcess(0);
  }
  std::fprintf(stderr, "%s\n%s", r.error().text().c_str(), usage().c_str());
  exitProcess(2);
}

}  // namespace halvo
