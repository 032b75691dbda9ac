#pragma once
// The Exec key of a desktop entry (the XDG Desktop Entry rules), which a
// desktop reads to start a program: from a list of arguments to the key's
// value and back. An argument with a space or a reserved character is quoted
// whole, with `"`, `` ` ``, `$` and `\` escaped inside the quotes; `%` is
// doubled, so no argument reads as a field code; and the value then takes the
// escapes of every string value (`\\`, `\n`, `\t`, `\r`). So a path with spaces
// or quotes starts the very program it names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::desktop_entry {

// text as a string value (TryExec, Name, …): `\`, line feeds, tabs and
// carriage returns escaped.
std::string escapedValue(std::string_view text);
// The Exec value that runs args (the program first, by its absolute path).
std::string execValue(const std::vector<std::string>& args);
// The arguments an Exec value runs, quotes and escapes removed (field codes
// other than %% are kept as they are); none when the value is empty or a
// quote is not closed.
std::optional<std::vector<std::string>> execArguments(std::string_view value);

}  // namespace halvo::desktop_entry
