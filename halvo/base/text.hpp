#pragma once
// Small text helpers shared by every layer.

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

// The text in double quotes, with backslash escapes for quotes, backslashes,
// control and invisible characters, and \xNN for bytes that are not UTF-8: the
// %q of failure texts such as "unsupported request type: %q".
std::string quotedText(std::string_view s);

// The characters trimSpace drops.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// s without surrounding white space.
std::string_view trimSpace(std::string_view s);

// The last line of a text, trimmed, ending in a full stop (unless it is empty):
// the sentence a user reads from what a failed tool wrote.
std::string lastLine(std::string_view text);

// The first `characters` characters of s (UTF-8), never part of one: s as
// it is when it is no longer. A character starts at each byte that does not
// continue one, so text that is not UTF-8 is cut too, at some byte.
std::string_view cutText(std::string_view s, std::size_t characters);

// Version a against version b (UTF-8), part by part between the dots (empty
// parts dropped): each part is the number its leading run of numeric
// characters gives read as ASCII decimal digits, 0 when the run is empty,
// holds numerals of another script or does not fit in 64 bits; a missing part
// counts as 0. So 0.2.0 is the same as 0.2, 1.0.0.0 as 1.0.0, 1.2-beta as 1.2,
// and 0.10 comes after 0.9.
std::strong_ordering compareVersions(std::string_view a, std::string_view b);

}  // namespace halvo
