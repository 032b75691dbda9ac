/*
 * Reads JSON text into Value trees or compact text, and writes JSON through Writer. parse goes
 * over a text twice: validate walks every part of it, then minify strips the white space and build
 * makes the Value from that compact copy. Both passes use the calling thread's one Scratch, so one
 * document must be finished with before the next is started. Writer works out commas itself and
 * shares appendQuoted with quote, while the functions in detail word the messages for unsuitable
 * values.
 */
#include "halvo/wire/json.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "halvo/wire/internal/json_walk.hpp"

namespace halvo::json {

namespace ondemand = simdjson::ondemand;

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

// The few pieces that envelope.cpp shares with this file (json_walk.hpp).
namespace simd {


simdjson::simdjson_result<ondemand::document> Scratch::iterate(std::string_view text, Wrap wrap) {
  // len counts the brackets but not the padding: the text 12 becomes [12], so 4. text must not be
  // a slice of buf, as the resize may free what it points to.
  std::size_t len = text.size() + (wrap == Wrap::InArray ? 2 : 0);
  if (buf.size() < len + simdjson::SIMDJSON_PADDING) buf.resize(len + simdjson::SIMDJSON_PADDING);
  char* p = buf.data();
  if (wrap == Wrap::InArray) *p++ = '[';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  if (wrap == Wrap::InArray) *p++ = ']';
  // The padding must not look like JSON: simdjson peeks at it.
  std::memset(p, ' ', simdjson::SIMDJSON_PADDING);
  return parser.iterate(buf.data(), len, buf.size());
}

void Scratch::trim() {
  // Swapping with an empty string gives the memory back, which clear need not do. No document may
  // still be in use here, since its buffer or parser may go.
  if (buf.size() > kKeepBytes) std::string().swap(buf);
  if (parser.capacity() > kKeepBytes) parser = ondemand::parser();
}

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

Value::Type kindOf(ondemand::json_type t) {
  switch (t) {
    case ondemand::json_type::object: return Value::Type::Object;
    case ondemand::json_type::array: return Value::Type::Array;
    case ondemand::json_type::number: return Value::Type::Number;
    case ondemand::json_type::string: return Value::Type::String;
    case ondemand::json_type::boolean: return Value::Type::Bool;
    case ondemand::json_type::null: return Value::Type::Null;
  }
  return Value::Type::Null;
}

Error syntaxError(simdjson::error_code err) {
  return Error(fmt::format("json: invalid JSON: {}", simdjson::error_message(err)));
}

}  // namespace simd

namespace {

using simd::Scratch;
using simd::TrimOnExit;

// Walks a document made by wrapping a text in [ ]: it must hold exactly one
// value and nothing after it. Wrapping lets root scalars be read like any other
// value, which simdjson does not allow for scalar documents.
template <class Visit>
simdjson::error_code walkWrapped(ondemand::document& doc, Visit&& visit) {
  ondemand::array arr;
  if (auto err = doc.get_array().get(arr)) return err;
  int count = 0;
  for (auto item : arr) {
    ondemand::value v;
    if (auto err = item.get(v)) return err;
    // The text 1,2 becomes [1,2] and is stopped at its second item; an empty text becomes [] and
    // leaves count at 0.
    if (++count > 1) return simdjson::TAPE_ERROR;
    if (auto err = visit(v)) return err;
  }
  if (count != 1) return simdjson::EMPTY;
  // Brackets in the text can close the wrapping early: 1],[2 becomes [1],[2], whose first array
  // holds one good value. So nothing may follow that array either.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return simdjson::TRAILING_CONTENT;
  return simdjson::SUCCESS;
}

simdjson::error_code validate(std::string_view text) {
  ondemand::document doc;
  if (auto err = simd::scratch().iterate(text, Scratch::Wrap::InArray).get(doc)) return err;
  // Depth starts at 1 because the wrapping array takes a level: walk accepts containers nested
  // 1023 deep and refuses the next.
  return walkWrapped(doc, [escapes = simd::escapesIn(text)](ondemand::value& v) { return simd::walk(v, 1, escapes); });
}

std::string minify(std::string_view text) {
  // Removing white space never makes a text longer, so the same size is enough, and n then cuts
  // it: {"a": [1, 2]} goes from 13 bytes to 11.
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  // The text has been validated, so minify cannot fail.
  if (simdjson::minify(text.data(), text.size(), out.data(), n)) return std::string(text);
  out.resize(n);
  return out;
}

simdjson::error_code build(ondemand::value v, Value& out);

// The steps of build below are always inlined into it, so that the recursion
// stays one function whose value the compiler can keep in registers.

// Sets a container's raw text: from its first byte (start) to where reading it
// stopped.
[[gnu::always_inline]] inline simdjson::error_code keepRaw(ondemand::value& v, const char* start, Value& out) {
  const char* end;
  // Copies of a value share the parser's position, which now stands at the next token. In compact
  // text that is the byte right after the closing bracket: in [{"a":1},2] the object's raw text
  // ends before the comma. The wrapping ] provides a next token even for the outermost value.
  if (auto err = v.current_location().get(end)) return err;
  out.raw.assign(start, end);
  return simdjson::SUCCESS;
}

[[gnu::always_inline]] inline simdjson::error_code buildObject(ondemand::value v, Value& out) {
  out.type = Value::Type::Object;
  const char* start = v.raw_json_token().data();
  ondemand::object obj;
  if (auto err = v.get_object().get(obj)) return err;
  for (auto field : obj) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return err;
    ondemand::value member;
    if (auto err = field.value().get(member)) return err;
    // The key is copied out of the parser's own buffer. Repeated keys are all kept, in text order.
    // val stays valid during the recursion, which adds to val's members and not to out's.
    auto& [k, val] = out.members.emplace_back(std::string(key), Value{});
    (void)k;
    if (auto err = build(member, val)) return err;
  }
  return keepRaw(v, start, out);
}

[[gnu::always_inline]] inline simdjson::error_code buildArray(ondemand::value v, Value& out) {
  out.type = Value::Type::Array;
  const char* start = v.raw_json_token().data();
  ondemand::array arr;
  if (auto err = v.get_array().get(arr)) return err;
  for (auto item : arr) {
    ondemand::value element;
    if (auto err = item.get(element)) return err;
    if (auto err = build(element, out.items.emplace_back())) return err;
  }
  return keepRaw(v, start, out);
}

[[gnu::always_inline]] inline simdjson::error_code buildString(ondemand::value v, Value& out) {
  out.type = Value::Type::String;
  out.raw = v.raw_json_token();
  std::string_view s;
  if (auto err = v.get_string().get(s)) return err;
  out.text = s;
  return simdjson::SUCCESS;
}

[[gnu::always_inline]] inline simdjson::error_code buildBool(ondemand::value v, Value& out) {
  out.type = Value::Type::Bool;
  if (auto err = v.get_bool().get(out.boolean)) return err;
  out.raw = out.boolean ? "true" : "false";
  return simdjson::SUCCESS;
}

// Builds a Value from an already validated, compact text; raw slices of it are
// therefore compact too.
simdjson::error_code build(ondemand::value v, Value& out) {
  // No depth is counted here: the walk in validate has already refused texts nested too deeply,
  // which bounds this recursion.
  ondemand::json_type type;
  if (auto err = v.type().get(type)) return err;
  switch (type) {
    case ondemand::json_type::object: return buildObject(v, out);
    case ondemand::json_type::array: return buildArray(v, out);
    case ondemand::json_type::string: return buildString(v, out);
    case ondemand::json_type::number:
      out.type = Value::Type::Number;
      // The number stays as written and is not converted, so 1e400 or a number of 30 digits loses
      // nothing.
      out.text = v.raw_json_token();
      out.raw = out.text;
      return simdjson::SUCCESS;
    case ondemand::json_type::boolean: return buildBool(v, out);
    case ondemand::json_type::null:
      out.type = Value::Type::Null;
      out.raw = "null";
      return simdjson::SUCCESS;
  }
  return simdjson::TAPE_ERROR;
}

// Appends s as a JSON string literal. s must be valid UTF-8.
void appendQuotedValid(std::string& out, std::string_view s) {
  // Kept per thread so that later strings reuse its memory, unless one made it grow past
  // kKeepBytes.
  thread_local simdjson::internal::mini_formatter f;
  f.clear();
  f.string(s);
  out.append(f.str());
  if (f.str().size() > simd::kKeepBytes) f = simdjson::internal::mini_formatter();
}

// Replaces every byte that does not start or continue a valid UTF-8 sequence
// with U+FFFD, so that every text can be written as a JSON string.
std::string repairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // The first byte tells how long the sequence should be, and validate_utf8 then judges all of
    // it, which also refuses surrogates and overlong forms. Bytes that cannot start a longer
    // sequence keep len 1.
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    if (c < 0x80 || (len > 1 && i + len <= s.size() && simdjson::validate_utf8(s.data() + i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Steps over one byte only, so that good text after a broken start is kept: C3 41 gives
      // U+FFFD and then A.
      i += 1;
    }
  }
  return out;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  if (simdjson::validate_utf8(s.data(), s.size())) {
    appendQuotedValid(out, s);
  } else {
    appendQuotedValid(out, repairUtf8(s));
  }
}

Result<Value> parse(std::string_view text) {
  // Declared first so that it is destroyed last: doc is gone before the trim can replace the
  // parser it reads from.
  TrimOnExit trimLater;
  if (auto err = validate(text)) return fail(simd::syntaxError(err));
  std::string compacted = minify(text);
  ondemand::document doc;
  Value out;
  auto err = simd::scratch().iterate(compacted, Scratch::Wrap::InArray).get(doc);
  if (!err) err = walkWrapped(doc, [&](ondemand::value& v) { return build(v, out); });
  if (err) return fail(simd::syntaxError(err));
  return out;
}

Result<std::string> compact(std::string_view text) {
  TrimOnExit trimLater;
  if (auto err = validate(text)) return fail(simd::syntaxError(err));
  return minify(text);
}

Result<Compacted> Compacted::from(std::string_view text) {
  auto compacted = compact(text);
  if (!compacted) return fail(compacted.error());
  return Compacted(std::move(*compacted));
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

// ---- Writer ----

void Writer::separate() {
  // first_ has a flag for each open container, true until something is written in it. In
  // {"a":1,"b":2} the key a finds true and writes no comma, 1 only clears afterKey_, and b finds
  // false and writes the comma. Outside any container none is written.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void Writer::open(char bracket) {
  // Must run before the push, since the comma belongs to the container around this one, whose flag
  // it also clears.
  separate();
  out_.push_back(bracket);
  first_.push_back(true);
}

void Writer::close(char bracket) {
  out_.push_back(bracket);
  if (!first_.empty()) first_.pop_back();
}

void Writer::beginObject() { open('{'); }
void Writer::endObject() { close('}'); }
void Writer::beginArray() { open('['); }
void Writer::endArray() { close(']'); }

void Writer::key(std::string_view k) {
  separate();
  appendQuoted(out_, k);
  out_.push_back(':');
  afterKey_ = true;
}

void Writer::value(bool b) {
  separate();
  out_.append(b ? "true" : "false");
}

void Writer::value(std::int64_t n) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::value(std::uint64_t n) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::value(double d) {
  separate();
  if (!std::isfinite(d)) {
    // JSON has no infinities or NaN.
    out_.append("null");
    return;
  }
  // to_chars writes the shortest digits that read back as the same double, at most 24 characters
  // (-2.2250738585072014e-308), so they fit and ec needs no check.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;
  out_.append(buf, end);
}

void Writer::value(std::string_view s) {
  separate();
  appendQuoted(out_, s);
}

void Writer::raw(std::string_view json) {
  // json goes in as it is, so the caller must pass exactly one valid JSON value.
  separate();
  out_.append(json);
}

void Writer::null() {
  separate();
  out_.append("null");
}

// ---- records ----

namespace detail {

std::string_view kindName(Value::Type t) {
  switch (t) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "true or false";
    case Value::Type::Number: return "a number";
    case Value::Type::String: return "a string";
    case Value::Type::Array: return "an array";
    case Value::Type::Object: return "an object";
  }
  return "a value";
}

namespace {
std::string fieldPrefix(std::string_view where) {
  // An empty where stands for the text as a whole: "json: " against "json: field id: ".
  return where.empty() ? std::string("json: ") : fmt::format("json: field {}: ", where);
}
}  // namespace

Error mismatch(std::string_view where, std::string_view expected, std::string_view got) {
  return Error(fmt::format("{}expected {}, got {}", fieldPrefix(where), expected, got));
}

// For a value of the right kind that still cannot be taken, such as 1.0 for an id; mismatch is for
// the wrong kind.
Error unfit(std::string_view where, std::string_view number, std::string_view wanted) {
  return Error(fmt::format("{}{} is not {}", fieldPrefix(where), number, wanted));
}

std::string wholeNumbers(int bits, bool isSigned) {
  if (isSigned) return fmt::format("a whole number that fits in {} bits", bits);
  return fmt::format("a whole number from 0 to 2^{}-1", bits);
}

bool equalFold(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded, which never changes a length, so unequal sizes settle it at
  // once. ID matches id, but É and é differ.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace halvo::json
