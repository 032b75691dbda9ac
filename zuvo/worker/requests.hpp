#pragma once
// The request records of "setOptions" and "remember"; the other three requests
// carry nothing.

#include <cstdint>
#include <string>

#include "halvo/wire/json.hpp"

namespace zuvo {

struct Options {
  std::string mode;
  bool display = false;
  std::int64_t minutes = 0;
  HALVO_JSON_FIELDS(Options, mode, display, minutes)
};

struct Remember {
  bool on = false;
  HALVO_JSON_FIELDS(Remember, on)
};

}  // namespace zuvo
