#pragma once
// The note that tells halvo-version-worker how to answer -version. A copy of
// the program with a note appended still runs (nothing reads past an ELF
// file's own parts), and copies with different notes are different files.
//
// A note is one of:
//   "print TEXT"   -version writes TEXT exactly (no line feed is added), exit 0
//   "fail"         -version exits with status 3
//   "hang"         -version waits until it is killed
//   "linger"       -version closes its output, sleeps 30 seconds, then notes
//                  "<file> still ran" in the runs file and exits 0
//   "flood"        -version writes without end, noting "<file> wrote a MiB"
//                  in the runs file after each MiB
// A copy without a note refuses -version as a worker older than that flag
// would (exit status 2).
//
// Layout: the program, the note's bytes, the note's length as 4 bytes
// little-endian, then the 4 bytes of kVersionNoteMark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::testing {

inline constexpr std::string_view kVersionNoteMark = "HVWN";

// The program's bytes with `note` appended.
inline std::string withVersionNote(std::string program, std::string_view note) {
  auto size = static_cast<std::uint32_t>(note.size());
  program += note;
  for (int i = 0; i < 4; i++) program += static_cast<char>((size >> (8 * i)) & 0xff);
  program += kVersionNoteMark;
  return program;
}

// The note at the end of a file's bytes, if it has one.
inline std::optional<std::string> versionNote(std::string_view file) {
  if (file.size() < 8 || !file.ends_with(kVersionNoteMark)) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; i++) size |= std::uint32_t(static_cast<unsigned char>(file[file.size() - 8 + i])) << (8 * i);
  if (size > file.size() - 8) return std::nullopt;
  return std::string(file.substr(file.size() - 8 - size, size));
}

}  // namespace halvo::testing
