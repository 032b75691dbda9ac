/*
 * Lists the zones under a root, parses each temperature and picks each zone's lowest usable hot or
 * critical trip point, then judges the machine's heat from them. look() calls read(), compares
 * each zone with hotFrom() and lets figures() word the result. Trouble inside a zone drops just
 * that zone or trip point; a root that cannot be listed makes read() fail, and look() turns that
 * into Normal with the error's text.
 */
#include "zuvo/worker/linux/thermal_zones.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/text.hpp"

namespace zuvo {

namespace {

// sysfs gives each of its files the size of a page, whatever it holds.
constexpr std::size_t kSysfsFileLimit = 4096;

halvo::Result<std::string> readValue(const std::string& path) {
  auto text = halvo::readSmallFile(path, kSysfsFileLimit);
  if (!text) return halvo::fail(text.error());
  return std::string(halvo::trimSpace(*text));
}

// A temperature file's millidegrees.
halvo::Result<long> readTemp(const std::string& path) {
  auto text = readValue(path);
  if (!text) return halvo::fail(text.error());
  long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be one number: from_chars stops at the first character it cannot use, so
  // "45000 C" leaves end short of the text's end, and a number too large for long sets ec.
  if (ec != std::errc() || end != text->data() + text->size() || text->empty())
    return halvo::fail(halvo::formatError("{}: not a temperature: {}", path, halvo::quotedText(*text)));
  return value;
}

// The zone's lowest hot or critical trip point. trip_point_N_type names what
// the kernel does at trip_point_N_temp.
std::optional<ThermalZone::Trip> lowestTrip(const std::string& zone) {
  auto names = halvo::namesIn(zone);
  if (!names) return std::nullopt;
  std::optional<ThermalZone::Trip> lowest;
  constexpr std::string_view prefix = "trip_point_", suffix = "_type";
  for (const auto& name : *names) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string base = zone + "/" + name.substr(0, name.size() - suffix.size());
    auto type = readValue(base + std::string(suffix));
    if (!type || (*type != "hot" && *type != "critical")) continue;
    auto temp = readTemp(base + "_temp");
    // A trip point at 0 would put hotFrom() at -5000 and make a zone at 45 °C Hot.
    if (!temp || *temp <= 0) continue;
    if (!lowest || *temp < lowest->temp) lowest = ThermalZone::Trip{*type, *temp};
  }
  return lowest;
}

// Where a zone counts as Hot from.
long hotFrom(const ThermalZone& z) { return z.trip ? z.trip->temp - kHotMargin : kHotWithoutTrip; }

// Millidegrees as the log shows them: whole degrees.
long degrees(long milli) { return std::lround(static_cast<double>(milli) / 1000.0); }

std::string figures(const ThermalZone& z) {
  if (!z.trip) return fmt::format("{} at {} °C, without a hot or critical trip point", z.name, degrees(z.temp));
  return fmt::format("{} at {} °C, its {} trip point at {} °C", z.name, degrees(z.temp), z.trip->type,
                     degrees(z.trip->temp));
}

}  // namespace

halvo::Result<std::vector<ThermalZone>> ThermalZones::read() const {
  auto names = halvo::namesIn(root_);
  if (!names) return halvo::fail(names.error());
  // Text order, so thermal_zone10 comes before thermal_zone2; look() names hot zones in this
  // order.
  std::sort(names->begin(), names->end());
  std::vector<ThermalZone> zones;
  for (const auto& name : *names) {
    if (!name.starts_with("thermal_zone")) continue;
    const std::string zone = root_ + "/" + name;
    auto temp = readTemp(zone + "/temp");
    if (!temp) continue;
    zones.push_back({name, *temp, lowestTrip(zone)});
  }
  return zones;
}

HeatLook ThermalZones::look() const {
  auto zones = read();
  if (!zones) return {Heat::Normal, zones.error().text()};
  if (zones->empty()) return {};
  std::vector<std::string> hot;
  for (const auto& z : *zones)
    if (z.temp >= hotFrom(z)) hot.push_back(figures(z));
  if (!hot.empty()) return {Heat::Hot, fmt::format("{}", fmt::join(hot, "; "))};
  // No zone is hot here, so each difference is negative and the largest is the nearest: 70000 -
  // 95000 = -25000 loses to 60000 - 65000 = -5000. The check for no zones above keeps the
  // dereference below valid.
  auto nearest = std::ranges::max_element(*zones, {}, [](const ThermalZone& z) { return z.temp - hotFrom(z); });
  return {Heat::Normal, figures(*nearest)};
}

}  // namespace zuvo
