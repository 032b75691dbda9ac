#pragma once
// JSON for halvo: full validation and compaction (simdjson underneath), a small
// in-memory value for typed records, a compact writer, and typed records,
// decoded by these rules: keys matched exactly first, then without regard to
// case; unknown keys ignored; missing keys left at zero (a std::optional
// field left empty); null leaving a value alone; anything else that does not fit a failure that says which field,
// what was expected and what came.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "halvo/base/failures.hpp"

namespace halvo::json {

// Value is a parsed JSON value. Numbers keep the exact text they were written as.
struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  // Out of line: with clang and libstdc++, inline special members would need
  // std::pair<std::string, Value> complete while Value is still being defined.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  Type type = Type::Null;
  bool boolean = false;
  std::string text;                                     // Number: its literal; String: unescaped
  std::vector<Value> items;                             // Array
  std::vector<std::pair<std::string, Value>> members;  // Object, in document order
  std::string raw;                                      // the value's own JSON text, compacted
};

// Parses one complete JSON text (RFC 8259: nothing but white space around it),
// validating all of it. Numbers of any size and precision are accepted as text.
Result<Value> parse(std::string_view text);
// Validates one complete JSON text and returns it without insignificant white
// space (nothing else is changed, so 1e400 stays 1e400).
Result<std::string> compact(std::string_view text);

// Compacted is one complete JSON text that has been validated in full and rid
// of its insignificant white space: what an envelope line may carry as it is.
// Only from() makes one, so a layer handed one never reads it again.
class Compacted {
 public:
  // compact(text), kept as proof that the text was checked.
  static Result<Compacted> from(std::string_view text);
  const std::string& text() const& { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  explicit Compacted(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A JSON string literal for s, quotes included. Invalid UTF-8 becomes U+FFFD.
std::string quote(std::string_view s);
// Appends quote(s) to out, for writers that build a line in place.
void appendQuoted(std::string& out, std::string_view s);

// RawJson is a record field kept as the exact (compacted) JSON text it came as.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

// Writer builds compact JSON text. The caller keeps the structure well formed.
class Writer {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void value(bool b);
  void value(std::int64_t n);
  void value(std::uint64_t n);
  void value(int n) { value(static_cast<std::int64_t>(n)); }
  void value(double d);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void raw(std::string_view json);  // an already valid JSON text, written as is
  void null();

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  // Starts or ends an object or array: the bracket, and its own first-item flag.
  void open(char bracket);
  void close(char bracket);
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// ---- typed records ----

template <class T, class M>
struct Field {
  const char* key;
  M T::*member;
};
template <class T, class M>
constexpr Field<T, M> field(const char* key, M T::*member) {
  return {key, member};
}

}  // namespace halvo::json

// Declares a record's JSON keys, in order, from its member names. Use inside the
// struct: `struct Options { std::string mode; bool display = false;
// HALVO_JSON_FIELDS(Options, mode, display) };`
#define HALVO_JSON_FIELD_(T, m) ::halvo::json::field(#m, &T::m)
#define HALVO_JSON_FE_1(T, a) HALVO_JSON_FIELD_(T, a)
#define HALVO_JSON_FE_2(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_1(T, __VA_ARGS__)
#define HALVO_JSON_FE_3(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_2(T, __VA_ARGS__)
#define HALVO_JSON_FE_4(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_3(T, __VA_ARGS__)
#define HALVO_JSON_FE_5(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_4(T, __VA_ARGS__)
#define HALVO_JSON_FE_6(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_5(T, __VA_ARGS__)
#define HALVO_JSON_FE_7(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_6(T, __VA_ARGS__)
#define HALVO_JSON_FE_8(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_7(T, __VA_ARGS__)
#define HALVO_JSON_FE_9(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_8(T, __VA_ARGS__)
#define HALVO_JSON_FE_10(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_9(T, __VA_ARGS__)
#define HALVO_JSON_FE_11(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_10(T, __VA_ARGS__)
#define HALVO_JSON_FE_12(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_11(T, __VA_ARGS__)
#define HALVO_JSON_FE_13(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_12(T, __VA_ARGS__)
#define HALVO_JSON_FE_14(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_13(T, __VA_ARGS__)
#define HALVO_JSON_FE_15(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_14(T, __VA_ARGS__)
#define HALVO_JSON_FE_16(T, a, ...) HALVO_JSON_FIELD_(T, a), HALVO_JSON_FE_15(T, __VA_ARGS__)
#define HALVO_JSON_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
#define HALVO_JSON_FIELDS(T, ...)                                                                       \
  static auto jsonFields() {                                                                            \
    return std::make_tuple(HALVO_JSON_PICK_(__VA_ARGS__, HALVO_JSON_FE_16, HALVO_JSON_FE_15,            \
                                            HALVO_JSON_FE_14, HALVO_JSON_FE_13, HALVO_JSON_FE_12,       \
                                            HALVO_JSON_FE_11, HALVO_JSON_FE_10, HALVO_JSON_FE_9,        \
                                            HALVO_JSON_FE_8, HALVO_JSON_FE_7, HALVO_JSON_FE_6,          \
                                            HALVO_JSON_FE_5, HALVO_JSON_FE_4, HALVO_JSON_FE_3,          \
                                            HALVO_JSON_FE_2, HALVO_JSON_FE_1)(T, __VA_ARGS__));         \
  }

#include "halvo/wire/json_record.hpp"  // decode<T>, encode<T>: the templates behind records
