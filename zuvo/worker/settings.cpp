#include "zuvo/worker/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "halvo/base/stream.hpp"
#include "zuvo/worker/status.hpp"

namespace zuvo {

Settings defaultSettings() { return Settings{.mode = std::string(mode::kOpen)}; }

Settings mendSettings(Settings s) {
  if (s.mode.empty()) s.mode = mode::kClosed;
  else if (s.mode != mode::kOpen && s.mode != mode::kClosed) s.mode = mode::kOpen;
  if (s.minutes > kMaxMinutes || s.minutes < 0) s.minutes = 0;
  return s;
}

std::string encodeSettings(const Settings& s) {
  halvo::json::Writer w;
  w.beginObject();
  w.key("remember");
  w.value(s.remember);
  w.key("on");
  w.value(s.on);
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
  w.endObject();
  std::string text = w.take();
  text += '\n';
  return text;
}

namespace {
halvo::Result<std::string> readFile(const std::string& path) {
  halvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return halvo::fail(halvo::Error::system("open", path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return halvo::fail(halvo::Error::system("read", path, errno));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}
}  // namespace

Settings loadSettings(const std::string& path) {
  auto text = readFile(path);
  if (!text) return defaultSettings();
  Settings s;
  if (!halvo::json::decode(*text, s)) return defaultSettings();
  return mendSettings(std::move(s));
}

halvo::Result<void> writeFile(const std::string& path, std::string_view data) {
  halvo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return halvo::fail(halvo::Error::system("open", path, errno));
  if (auto r = halvo::writeAll(fd.get(), data); !r)
    return halvo::fail(halvo::Error::system("write", path, r.error().errnoValue()));
  if (::close(fd.release()) != 0) return halvo::fail(halvo::Error::system("close", path, errno));
  return {};
}

halvo::Result<void> saveSettings(const std::string& path, const Settings& s) {
  return writeFile(path, encodeSettings(s));
}

}  // namespace zuvo
