#pragma once
// The pieces of JSON reading that json.cpp and envelope.cpp share. Private to
// those two files: it takes simdjson types, and simdjson.h stays out of every
// other header.

#include <simdjson.h>

#include <string_view>

#include "halvo/base/failures.hpp"

namespace halvo::json::simd {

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
