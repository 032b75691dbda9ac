#pragma once
// Making folders along a path.

#include <sys/types.h>

#include <string>

#include "halvo/base/failures.hpp"

namespace halvo {

// Makes the folder at path and any missing parents, each made with `mode` as
// the umask leaves it; folders that exist are left as they are. Succeeds when
// path is a folder afterwards, also when another process made it meanwhile.
// A failure names the call and the folder it could not make ("mkdir PATH:
// not a directory" when a file stands where a folder should be).
Result<void> makeFolders(const std::string& path, mode_t mode);

}  // namespace halvo
