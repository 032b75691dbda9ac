#pragma once
// What halvo asks of the operating system beyond POSIX: the running program's
// path, the user's folders and account, and the allocator's arenas. One header; the build picks
// platform_linux.cpp or platform_macos.cpp.

#include <sys/types.h>

#include <string>

#include "halvo/base/failures.hpp"

namespace halvo::platform {

// The absolute path of the running program file.
Result<std::string> executablePath();
// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache (Linux);
// ~/Library/Caches (macOS).
Result<std::string> userCacheDir();
// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config (Linux);
// ~/Library/Application Support (macOS).
Result<std::string> userConfigDir();

struct User {
  uid_t uid = 0;
  std::string login;
};
// The account of the given user id (by default the real user id of this process).
Result<User> lookupUser(uid_t uid);

// Lets malloc keep at most `arenas` arenas from now on (glibc's M_ARENA_MAX),
// where it would otherwise add one for each thread it finds contending, up to
// eight per core, each reserving its own address space.
Result<void> limitMallocArenas(int arenas);

}  // namespace halvo::platform
