#pragma once
// The user's choices kept between runs in "settings.json".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/wire/json.hpp"
#include "zuvo/contract/status_contract.hpp"

namespace zuvo {

inline constexpr std::int64_t kMaxMinutes = 1440;

// Settings is the file's record. A loaded one always holds a mode of "open" or
// "closed", minutes from 0 to 1440 and one of the battery floors.
struct Settings {
  bool remember = false;
  bool on = false;
  std::string mode;
  bool display = false;
  std::int64_t minutes = 0;
  // A file from before the floor existed reads as the default.
  std::int64_t batteryFloor = contract::kDefaultBatteryFloor;

  HALVO_JSON_FIELDS(Settings, remember, on, mode, display, minutes, batteryFloor)
  bool operator==(const Settings&) const = default;
};

// What a worker without a settings file starts from.
Settings defaultSettings();
// Puts a decoded record right: an absent mode means "closed" (files from before
// the mode existed were all closed-lid), an unknown one "open"; minutes out of
// range mean no timer; a floor that is none of the choices is the default.
Settings mendSettings(Settings s);
// The file's exact text: the record with "mode" left out when empty, "display"
// when false, "minutes" when 0 and "batteryFloor" when the default, and a line
// feed.
std::string encodeSettings(const Settings& s);

// The largest settings file that is read. The record is under 200 bytes; a
// file far larger is not one this worker wrote, and reading it whole would
// hold up start-up (or, for one without end, never finish).
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// What loading found: the settings to start from, and why a file that is
// there was not used.
struct LoadedSettings {
  Settings settings;
  // Set when the defaults stand in for a file that is there: not a regular
  // file (a FIFO, a device, a folder), larger than kMaxSettingsBytes, not
  // readable, or not a settings record. None for a file used or no file.
  std::optional<halvo::Error> ignored;
};

// Never fails: a missing, odd or damaged file gives the defaults. Only a
// regular file (or a link to one) is read, and never waited on.
LoadedSettings loadSettings(const std::string& path);
// Replaces the file with the record's text, permissions 0644. On failure the
// file holds what it held before.
halvo::Result<void> saveSettings(const std::string& path, const Settings& s);

}  // namespace zuvo
