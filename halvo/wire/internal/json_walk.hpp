#pragma once
// The pieces of JSON reading that json.cpp and envelope.cpp share. Private to
// those two files: it takes simdjson types, and simdjson.h stays out of every
// other header.

#include <simdjson.h>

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
struct TrimOnExit {
  ~TrimOnExit() { scratch().trim(); }
};

// The kind of a value as the parser reports it.
Value::Type kindOf(simdjson::ondemand::json_type t);

// Whether s is a number as JSON writes it, with nothing before or after.
bool isNumber(std::string_view s);

// s without the white space JSON allows after a token.
std::string_view trimRight(std::string_view s);

// Reads all of v (at nesting depth `depth`), so that every part of it is
// checked and not only what a caller looks at; nesting too deep is refused.
simdjson::error_code walk(simdjson::ondemand::value& v, int depth);

// The failure for text that is not valid JSON, naming what the parser found.
Error syntaxError(simdjson::error_code err);

}  // namespace halvo::json::simd
