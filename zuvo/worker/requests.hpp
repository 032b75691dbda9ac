#pragma once
// The request records of "setOptions", "remember" and "release"; "hold" carries
// a Hold (status.hpp), and the other three requests carry nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "halvo/wire/json.hpp"

namespace zuvo {

struct Options {
  std::string mode;
  bool display = false;
  std::int64_t minutes = 0;
  // Absent leaves the floor as it is: callers that do not know it must not
  // turn the battery guard off.
  std::optional<std::int64_t> batteryFloor;
  HALVO_JSON_FIELDS(Options, mode, display, minutes, batteryFloor)
};

struct Remember {
  bool on = false;
  HALVO_JSON_FIELDS(Remember, on)
};

// The hold to end, by its id.
struct ReleaseHold {
  std::string id;
  HALVO_JSON_FIELDS(ReleaseHold, id)
};

}  // namespace zuvo
