#pragma once
// Small text helpers shared by every layer.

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

}  // namespace halvo
