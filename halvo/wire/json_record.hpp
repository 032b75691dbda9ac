#pragma once
// The templates behind typed records; include json.hpp, not this file.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace halvo::json {

template <class T>
concept Record = requires { T::jsonFields(); };

// A field that may be absent: std::optional. A missing key (or null) leaves it
// empty, so a reader can tell "not sent" from any value; empty is written as null.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

namespace detail {

// How failures name a kind of value: "a string", "an object", ...
std::string_view kindName(Value::Type t);
// "json: field WHERE: expected EXPECTED, got GOT" (without "field WHERE: " at the top).
Error mismatch(std::string_view where, std::string_view expected, std::string_view got);
// "json: field WHERE: NUMBER is not WANTED": a number that does not fit where it goes.
Error unfit(std::string_view where, std::string_view number, std::string_view wanted);
// What an integer of `bits` bits holds: "a whole number that fits in 64 bits",
// "a whole number from 0 to 2^64-1".
std::string wholeNumbers(int bits, bool isSigned);
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive

// Sets out from v by the rules of records (json.hpp). Returns the first
// mismatch; the rest of a record is still decoded after one.
template <class T>
Result<void> fromValue(const Value& v, T& out, std::string_view where);

template <class F, class T>
void setField(const F& f, T& out, const Value& val, std::optional<Error>& first);

// The steps of fromValue for the kinds that take more than a line. Each expects
// v not to be null.

template <class T>
Result<void> fromWholeNumber(const Value& v, T& out, std::string_view where) {
  if (v.type != Value::Type::Number) return fail(mismatch(where, "a whole number", kindName(v.type)));
  T n{};
  auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
  if (ec != std::errc() || p != v.text.data() + v.text.size()) {
    using Limits = std::numeric_limits<T>;
    return fail(unfit(where, v.text, wholeNumbers(Limits::digits + Limits::is_signed, Limits::is_signed)));
  }
  out = n;
  return {};
}

template <class T>
Result<void> fromFloatingPoint(const Value& v, T& out, std::string_view where) {
  if (v.type != Value::Type::Number) return fail(mismatch(where, "a number", kindName(v.type)));
  T n{};
  auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
  if (ec != std::errc())
    return fail(unfit(where, v.text, "within the range of a " + std::to_string(8 * sizeof(T)) + "-bit floating-point number"));
  out = n;
  return {};
}

// Every item is decoded, even after one that does not fit.
template <class T>
Result<void> fromList(const Value& v, T& out, std::string_view where) {
  if (v.type != Value::Type::Array) return fail(mismatch(where, "an array", kindName(v.type)));
  T items;
  std::optional<Error> first;
  for (const auto& item : v.items) {
    typename T::value_type x{};
    if (auto r = fromValue(item, x, where); !r && !first) first = r.error();
    items.push_back(std::move(x));
  }
  out = std::move(items);
  if (first) return fail(*first);
  return {};
}

template <class T>
Result<void> fromRecord(const Value& v, T& out, std::string_view where) {
  if (v.type != Value::Type::Object) return fail(mismatch(where, "an object", kindName(v.type)));
  auto fields = T::jsonFields();
  std::optional<Error> first;
  for (const auto& [key, val] : v.members) {
    // An exact match wins over a match without regard to case.
    bool done = false;
    std::apply([&](const auto&... f) { ((!done && key == f.key ? (done = true, setField(f, out, val, first)) : void()), ...); }, fields);
    std::apply([&](const auto&... f) { ((!done && equalFold(key, f.key) ? (done = true, setField(f, out, val, first)) : void()), ...); }, fields);
  }
  if (first) return fail(*first);
  return {};
}

template <class T>
Result<void> fromValue(const Value& v, T& out, std::string_view where) {
  if (v.type == Value::Type::Null) return {};  // null leaves the value alone
  if constexpr (std::is_same_v<T, RawJson>) {
    out.text = v.raw;
    return {};
  } else if constexpr (kIsOptional<T>) {
    typename T::value_type x{};
    if (auto r = fromValue(v, x, where); !r) return r;
    out = std::move(x);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.type != Value::Type::Bool) return fail(mismatch(where, "true or false", kindName(v.type)));
    out = v.boolean;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.type != Value::Type::String) return fail(mismatch(where, "a string", kindName(v.type)));
    out = v.text;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return fromWholeNumber(v, out, where);
  } else if constexpr (std::is_floating_point_v<T>) {
    return fromFloatingPoint(v, out, where);
  } else if constexpr (requires { typename T::value_type; out.push_back(typename T::value_type{}); }) {
    return fromList(v, out, where);
  } else if constexpr (Record<T>) {
    return fromRecord(v, out, where);
  } else {
    static_assert(sizeof(T) == 0, "type not supported by halvo::json");
  }
}

template <class F, class T>
void setField(const F& f, T& out, const Value& val, std::optional<Error>& first) {
  if (auto r = fromValue(val, out.*(f.member), f.key); !r && !first) first = r.error();
}

template <class T>
void toWriter(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, RawJson>) {
    if (v.text.empty()) w.null(); else w.raw(v.text);
  } else if constexpr (kIsOptional<T>) {
    if (v) toWriter(w, *v); else w.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    w.value(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.value(std::string_view(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.value(static_cast<double>(v));
  } else if constexpr (Record<T>) {
    w.beginObject();
    std::apply([&](const auto&... f) { ((w.key(f.key), toWriter(w, v.*(f.member))), ...); }, T::jsonFields());
    w.endObject();
  } else if constexpr (requires { v.begin(); v.end(); }) {
    w.beginArray();
    for (const auto& x : v) toWriter(w, x);
    w.endArray();
  } else {
    static_assert(sizeof(T) == 0, "type not supported by halvo::json");
  }
}

}  // namespace detail

// Decodes JSON text into out by the rules of records (json.hpp). Fields not in the text
// keep their values; null leaves out alone.
template <class T>
Result<void> decode(std::string_view text, T& out) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  return detail::fromValue(*v, out, "");
}

// The compact JSON text of v; a record writes every declared key, in order.
template <class T>
std::string encode(const T& v) {
  Writer w;
  detail::toWriter(w, v);
  return w.take();
}

}  // namespace halvo::json
