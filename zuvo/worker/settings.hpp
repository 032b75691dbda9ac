#pragma once
// The user's choices kept between runs in "settings.json".

#include <cstdint>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/wire/json.hpp"

namespace zuvo {

inline constexpr std::int64_t kMaxMinutes = 1440;

// Settings is the file's record. A loaded one always holds a mode of "open" or
// "closed" and minutes from 0 to 1440.
struct Settings {
  bool remember = false;
  bool on = false;
  std::string mode;
  bool display = false;
  std::int64_t minutes = 0;

  HALVO_JSON_FIELDS(Settings, remember, on, mode, display, minutes)
  bool operator==(const Settings&) const = default;
};

// What a worker without a settings file starts from.
Settings defaultSettings();
// Puts a decoded record right: an absent mode means "closed" (files from before
// the mode existed were all closed-lid), an unknown one "open"; minutes out of
// range mean no timer.
Settings mendSettings(Settings s);
// The file's exact text: the record with "mode" left out when empty, "display"
// when false and "minutes" when 0, and a line feed.
std::string encodeSettings(const Settings& s);

// Never fails: a missing or damaged file gives the defaults.
Settings loadSettings(const std::string& path);
// Replaces the file with the record's text, permissions 0644. On failure the
// file holds what it held before.
halvo::Result<void> saveSettings(const std::string& path, const Settings& s);

}  // namespace zuvo
