/*
 * Answers from the environment, /proc, the account database and glibc's malloc. The user's folders
 * are only worked out as text: nothing here creates them or looks whether they exist.
 */
#include "halvo/base/platform.hpp"

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "halvo/base/files.hpp"

namespace halvo::platform {

namespace {
// Unset and empty variables both give "", so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result<std::string> home() {
  std::string h = env("HOME");
  if (h.empty()) return fail(Error("$HOME is not defined"));
  return h;
}

// An XDG base folder: the variable when it holds an absolute path, else $HOME/fallback.
Result<std::string> xdg(const char* var, const char* fallback) {
  std::string d = env(var);
  if (!d.empty()) {
    // A relative path is a failure and does not lead to the fallback, even when $HOME is set.
    if (d[0] != '/') return fail(Error(std::string("path in $") + var + " is relative"));
    return d;
  }
  auto h = home();
  if (!h) return h;
  return *h + "/" + fallback;
}
}  // namespace

Result<std::string> executablePath() { return readLink("/proc/self/exe"); }

Result<std::string> userCacheDir() { return xdg("XDG_CACHE_HOME", ".cache"); }
Result<std::string> userConfigDir() { return xdg("XDG_CONFIG_HOME", ".config"); }

Result<User> lookupUser(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  // getpwuid_r returns the error number itself; an unknown id is no error but leaves found null.
  if (rc != 0) return fail(Error::system("user: lookup userid", std::to_string(uid), rc));
  if (!found) return fail(Error("user: unknown userid " + std::to_string(uid)));
  // pw_name points into buf, so the name is copied out before buf goes.
  return User{uid, pw.pw_name};
}

Result<void> limitMallocArenas(int arenas) {
  // mallopt says only that it failed, and sets no errno.
  if (::mallopt(M_ARENA_MAX, arenas) != 1) return fail(formatError("mallopt M_ARENA_MAX {}: refused", arenas));
  return {};
}

}  // namespace halvo::platform
