#pragma once
// SHA-256 digests written as 64 lower-case hexadecimal digits (two per byte):
// the names of lock files and the comparison of two program files.

#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"

namespace halvo {

// The digest of bytes. Fails only when OpenSSL cannot get the memory it needs;
// the failure names the call.
Result<std::string> sha256Hex(std::string_view bytes);

// The digest of the whole content of the file at path, read in chunks, so a
// large file is never held in memory. Failures name the call and the path.
Result<std::string> sha256HexOfFile(const std::string& path);

}  // namespace halvo
