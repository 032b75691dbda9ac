#pragma once
// SHA-256 digests written as 64 lower-case hexadecimal digits (two per byte),
// which name the lock files.

#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"

namespace halvo {

// The digest of bytes. Fails only when one of OpenSSL's SHA-256 functions
// reports a failure; the failure names the function.
Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace halvo
