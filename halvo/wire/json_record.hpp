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

namespace detail {

std::string typeName(const Value& v);  // "string", "number", "array", ... as Go names them
Error mismatch(const Value& v, std::string_view where, std::string_view goType);
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive

template <class T>
constexpr std::string_view goTypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else return "struct";
}

// Sets out from v by Go's rules. Returns the first mismatch; like Go, the rest
// of a record is still decoded after a mismatch.
template <class T>
Result<void> fromValue(const Value& v, T& out, std::string_view where);

template <class F, class T>
void setField(const F& f, T& out, const Value& val, std::optional<Error>& first);

template <class T>
Result<void> fromValue(const Value& v, T& out, std::string_view where) {
  if (v.type == Value::Type::Null) return {};  // null leaves the value alone
  if constexpr (std::is_same_v<T, RawJson>) {
    out.text = v.raw;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.type != Value::Type::Bool) return fail(mismatch(v, where, "bool"));
    out = v.boolean;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.type != Value::Type::String) return fail(mismatch(v, where, "string"));
    out = v.text;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (v.type != Value::Type::Number) return fail(mismatch(v, where, goTypeName<T>()));
    T n{};
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    if (ec != std::errc() || p != v.text.data() + v.text.size())
      return fail(Error("json: cannot unmarshal number " + v.text + " into Go " +
                        (where.empty() ? std::string("value") : "struct field " + std::string(where)) +
                        " of type " + std::string(goTypeName<T>())));
    out = n;
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.type != Value::Type::Number) return fail(mismatch(v, where, "float64"));
    T n{};
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    if (ec != std::errc())
      return fail(Error("json: cannot unmarshal number " + v.text + " into Go value of type float64"));
    out = n;
    return {};
  } else if constexpr (requires { typename T::value_type; out.push_back(typename T::value_type{}); }) {
    if (v.type != Value::Type::Array) return fail(mismatch(v, where, "slice"));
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
  } else if constexpr (Record<T>) {
    if (v.type != Value::Type::Object) return fail(mismatch(v, where, "struct"));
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

// Decodes JSON text into out by Go's rules for records. Fields not in the text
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
