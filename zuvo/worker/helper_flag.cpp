#include "zuvo/worker/helper_flag.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "halvo/base/files.hpp"
#include "halvo/base/text.hpp"

namespace zuvo {

namespace {

constexpr std::string_view kHandOver = "handover";

}  // namespace

// Written in place: the helper only cares whether the file is there and
// whether it says "handover", and a half-written id says neither.
halvo::Result<void> HelperFlag::want() const {
  return halvo::writeFile(path_, fmt::format("{}\n", ::getpid()), 0644, halvo::FileWrite::InPlace);
}

halvo::Result<void> HelperFlag::handOver() const {
  return halvo::writeFile(path_, fmt::format("{}\n", kHandOver), 0644, halvo::FileWrite::InPlace);
}

halvo::Result<void> HelperFlag::remove() const {
  // A flag already gone has said what removing it says.
  if (auto r = halvo::removeFile(path_); !r && r.error().errnoValue() != ENOENT) return r;
  return {};
}

HelperFlag::Verdict HelperFlag::verdict() const {
  auto text = halvo::readFile(path_);
  if (!text) return Verdict::Gone;
  if (halvo::trimSpace(*text) == kHandOver) return Verdict::HandOver;
  return Verdict::Wanted;
}

std::optional<HelperFlag::Ending> HelperFlag::ending() const {
  switch (verdict()) {
    case Verdict::Wanted:
      return std::nullopt;
    case Verdict::Gone:
      return Ending::SleepIfLidClosed;
    case Verdict::HandOver:
      return Ending::Quietly;
  }
  return std::nullopt;
}

}  // namespace zuvo
