/*
 * Reads, mends and writes the settings record. loadSettings decodes the file into a Settings and
 * passes it through mendSettings, so odd values are put right field by field, while a file that
 * cannot be read or decoded gives the defaults for the whole record. saveSettings writes what
 * encodeSettings returns, without mending it first.
 */
#include "zuvo/worker/settings.hpp"

#include <cerrno>

#include "halvo/base/files.hpp"
#include "zuvo/worker/status.hpp"

namespace zuvo {

Settings defaultSettings() { return Settings{.mode = std::string(mode::kOpen)}; }

Settings mendSettings(Settings s) {
  if (s.mode.empty()) s.mode = mode::kClosed;
  else if (s.mode != mode::kOpen && s.mode != mode::kClosed) s.mode = mode::kOpen;
  // Reset, not clamped: 1441 and -1 both become 0, while 1440 stays.
  if (s.minutes > kMaxMinutes || s.minutes < 0) s.minutes = 0;
  if (!contract::isBatteryFloor(s.batteryFloor)) s.batteryFloor = contract::kDefaultBatteryFloor;
  return s;
}

std::string encodeSettings(const Settings& s) {
  halvo::json::Writer w;
  w.beginObject();
  w.key("remember");
  w.value(s.remember);
  w.key("on");
  w.value(s.on);
  // An empty mode left out here loads back as "closed", not as the "open" of defaultSettings.
  if (!s.mode.empty()) {
    w.key("mode");
    w.value(s.mode);
  }
  if (s.display) {
    w.key("display");
    w.value(true);
  }
  if (s.minutes != 0) {
    w.key("minutes");
    w.value(s.minutes);
  }
  if (s.batteryFloor != contract::kDefaultBatteryFloor) {
    w.key("batteryFloor");
    w.value(s.batteryFloor);
  }
  w.endObject();
  std::string text = w.take();
  text += '\n';
  return text;
}

LoadedSettings loadSettings(const std::string& path) {
  auto text = halvo::readSmallFile(path, kMaxSettingsBytes);
  if (!text) {
    // A file that does not exist is no problem to report, so ignored stays unset; other read
    // failures are passed on in it.
    if (text.error().errnoValue() == ENOENT) return {defaultSettings(), std::nullopt};
    return {defaultSettings(), text.error()};
  }
  Settings s;
  if (auto decoded = halvo::json::decode(*text, s); !decoded)
    return {defaultSettings(), halvo::wrapErrors("{} holds no settings: {}", path, decoded.error())};
  return {mendSettings(std::move(s)), std::nullopt};
}

halvo::Result<void> saveSettings(const std::string& path, const Settings& s) {
  // A new file renamed over the old one: a crash or a full disk in the middle
  // leaves the old settings, never a damaged file that would load as defaults.
  return halvo::writeFile(path, encodeSettings(s), 0644, halvo::FileWrite::ReplaceDurably);
}

}  // namespace zuvo
