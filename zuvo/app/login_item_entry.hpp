#pragma once
// The autostart entry that opens the app at login on a desktop that follows
// the XDG rules: a desktop entry file in the autostart folder of the user's
// configuration folder. Its Exec line quotes the program's path by the desktop
// entry rules, so a path with spaces or reserved characters opens the same
// program it names.

#include <QString>

#include <optional>

namespace zuvo::app::autostart {

// The file's name in the autostart folder.
inline constexpr const char* kEntryName = "zuvo.desktop";
// The argument the entry passes, by which the program knows it was started at
// login rather than by the user.
inline constexpr const char* kLoginFlag = "--login";

// The whole entry that opens program (an absolute path) at login, with kLoginFlag.
QString entryText(const QString& program);
// Whether an entry opens program at login: its Exec runs program (whatever its
// arguments) and it is not hidden.
bool opens(const QString& entry, const QString& program);

// The Exec value that runs program without arguments.
QString execValue(const QString& program);
// The program an Exec value runs, or none when the value cannot be read.
std::optional<QString> execProgram(const QString& value);

}  // namespace zuvo::app::autostart
