#pragma once
// The pieces of JSON reading that json.cpp and envelope.cpp share. Private to
// those two files: it takes simdjson types, and simdjson.h stays out of every
// other header.

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/wire/json.hpp"

namespace halvo::json::simd {

// Per-thread buffers bigger than this are let go after use.
inline constexpr std::size_t kKeepBytes = 1u << 20;

// A parser and a padded input buffer, reused so that reading small texts
// allocates nothing in simdjson after the first. One per thread (scratch()):
// a document read from it lives until the thread's next read.
struct Scratch {
  simdjson::ondemand::parser parser;
  std::string buf;

  // Copies text (wrapped in [ ] when asked) into the padded buffer and starts
  // iterating it.
  enum class Wrap { No, InArray };
  simdjson::simdjson_result<simdjson::ondemand::document> iterate(std::string_view text, Wrap wrap);
  // Lets go of the memory a big text needed.
  void trim();
};

// This thread's scratch.
Scratch& scratch();

// Trims this thread's scratch at the end of a read, so one big text does not
// keep its memory for good.
class TrimOnExit {
 public:
  explicit TrimOnExit(Scratch& s = scratch()) : s_(s) {}
  ~TrimOnExit() { s_.trim(); }
  TrimOnExit(const TrimOnExit&) = delete;
  TrimOnExit& operator=(const TrimOnExit&) = delete;

 private:
  Scratch& s_;
};

// The kind of a value as the parser reports it.
Value::Type kindOf(simdjson::ondemand::json_type t);

// Whether s is a number as JSON writes it, with nothing before or after.
// Inline, as the helpers below: each is a step of reading every value.
inline bool isNumber(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto digits = [&] {
    std::size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    return i > from;
  };
  if (i < n && s[i] == '-') i++;
  if (i < n && s[i] == '0') {
    i++;
  } else if (!digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    i++;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (!digits()) return false;
  }
  return i == n;
}

// s without the white space JSON allows after a token.
inline std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A string as written, from the byte after its opening quote, when it holds no
// escapes: then the parser's first pass has checked all there is to check (its
// bytes are UTF-8 and none is a control character), and the string is its own
// bytes. nullopt when it must be unescaped. Only for a string the parser has
// indexed: it reads eight bytes at a time, up to seven past the closing quote,
// which the padding after the text allows.
inline std::optional<std::string_view> plainString(const char* raw) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (std::size_t n = 0;; n += 8) {
    std::uint64_t w;
    std::memcpy(&w, raw + n, 8);
    // A byte of w that is a quote or a backslash: a zero byte of q or of b.
    std::uint64_t q = w ^ (kOnes * '"');
    std::uint64_t b = w ^ (kOnes * '\\');
    std::uint64_t hits = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
    if (hits == 0) continue;
    std::size_t at = n;
    if constexpr (std::endian::native == std::endian::little) {
      at += static_cast<std::size_t>(std::countr_zero(hits)) / 8;  // the lowest hit is exact
    } else {
      while (raw[at] != '"' && raw[at] != '\\') at++;
    }
    if (raw[at] == '\\') return std::nullopt;
    return std::string_view(raw, at);
  }
}

// Whether a text may hold escaped strings: only one with a backslash can. The
// first pass checks every byte of a string that has no escapes, so in a text
// with none, no string needs unescaping to be known valid.
enum class Escapes { None, Some };
inline Escapes escapesIn(std::string_view text) {
  return text.find('\\') == std::string_view::npos ? Escapes::None : Escapes::Some;
}

// Nesting deeper than this is refused; it also bounds the recursion below.
inline constexpr int kMaxDepth = 1024;

// Reads all of v (at nesting depth `depth`), so that every part of it is
// checked, not only what a caller looks at: ondemand parsing on its own
// validates only what is read. Nesting too deep is refused. `escapes` is what
// the text that v is part of may hold.
//
// Inline, so that each caller's file has its own copy, which the compiler may
// optimise as it would a function of that file alone (it may not for an
// exported function in position-independent code): the caller's value then
// goes over in registers, not copied whole through memory right after it was
// written piecewise, which stalls. v is taken by value: that keeps the
// iterator in registers and makes the walk twice as fast.
inline simdjson::error_code walk(simdjson::ondemand::value v, int depth, Escapes escapes) {
  simdjson::ondemand::json_type type;
  if (auto err = v.type().get(type)) return err;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      if (depth >= kMaxDepth) return simdjson::DEPTH_ERROR;
      simdjson::ondemand::object obj;
      if (auto err = v.get_object().get(obj)) return err;
      for (auto field : obj) {
        // A key without escapes has been checked in full already.
        if (escapes == Escapes::Some) {
          simdjson::ondemand::raw_json_string raw;
          if (auto err = field.key().get(raw)) return err;
          if (!plainString(raw.raw())) {
            std::string_view key;
            if (auto err = field.unescaped_key().get(key)) return err;
          }
        }
        simdjson::ondemand::value member;
        if (auto err = field.value().get(member)) return err;
        if (auto err = walk(member, depth + 1, escapes)) return err;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::array: {
      if (depth >= kMaxDepth) return simdjson::DEPTH_ERROR;
      simdjson::ondemand::array arr;
      if (auto err = v.get_array().get(arr)) return err;
      for (auto item : arr) {
        simdjson::ondemand::value element;
        if (auto err = item.get(element)) return err;
        if (auto err = walk(element, depth + 1, escapes)) return err;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::string: {
      if (escapes == Escapes::None || plainString(v.raw_json_token().data() + 1)) {
        simdjson::ondemand::raw_json_string raw;
        return v.get_raw_json_string().get(raw);
      }
      std::string_view s;
      return v.get_string().get(s);
    }
    case simdjson::ondemand::json_type::number:
      return isNumber(trimRight(v.raw_json_token())) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
    case simdjson::ondemand::json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case simdjson::ondemand::json_type::null: {
      bool isNull = false;
      if (auto err = v.is_null().get(isNull)) return err;
      return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::TAPE_ERROR;
}

// The failure for text that is not valid JSON, naming what the parser found.
Error syntaxError(simdjson::error_code err);

}  // namespace halvo::json::simd
