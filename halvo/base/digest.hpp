#pragma once
// SHA-256 digests written as 64 lower-case hexadecimal digits (two per byte):
// the names of lock files and the comparison of two program files.

#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"

namespace halvo {

// The digest of bytes. Fails only when one of OpenSSL's SHA-256 functions
// reports a failure; the failure names the function.
Result<std::string> sha256Hex(std::string_view bytes);

// The digest of the whole content of the file at path, read in chunks, so a
// large file is never held in memory. Failures name the call and the path.
Result<std::string> sha256HexOfFile(const std::string& path);

}  // namespace halvo
