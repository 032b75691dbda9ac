#include "halvo/base/profile.hpp"

#include <cstdlib>

#include "halvo/base/platform.hpp"

namespace halvo::profile {

namespace {
bool validName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::string name() {
  const char* v = std::getenv("HALVO_PROFILE");
  // A value with any other character is ignored whole: cleaning it up could
  // make two different values share one folder.
  if (!v || !validName(v)) return "";
  return v;
}

Result<std::string> dir(std::string_view folderName) {
  auto base = platform::userConfigDir();
  if (!base) return fail(base.error());
  std::string folder(folderName);
  if (std::string p = name(); !p.empty()) folder += "-" + p;
  std::string out = *base;
  if (out.empty() || out.back() != '/') out += '/';
  return out + folder;
}

}  // namespace halvo::profile
