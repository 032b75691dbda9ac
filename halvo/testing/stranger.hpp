#pragma once
// Test support: another user, for cases about files and folders that are not
// this user's. Tests run as root (as CI does) give a file to this id with chown.

#include <sys/types.h>

namespace halvo::testing {

// A user id that no account on a test machine has.
inline constexpr uid_t kStranger = 12345;

}  // namespace halvo::testing
