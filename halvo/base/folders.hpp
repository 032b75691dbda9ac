#pragma once
// Making folders along a path, and private folders that only this user can
// change.

#include <sys/stat.h>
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

// Who besides this process's user (its effective id) can change a file or
// folder, read from its status: its owner, or a write bit for group or others.
enum class Control { OursAlone, AnotherUser, OthersToo };
Control controlOf(const struct stat& st);

// Whether a symbolic link may stand where a folder is expected.
enum class Links { Follow, Refuse };

// Makes the folder at path with permissions 0700, whatever the umask, when it
// is missing (its parent must exist), and tells who controls the folder that is
// there then. A folder that was there already is left as it is: what it is
// made of is for the caller to judge. Fails when something other than a
// folder stands there ("mkdir PATH: not a directory", as makeFolders says),
// with Links::Refuse also a symbolic link ("PATH is a symbolic link"), and
// when mkdir, chmod or stat fail.
Result<Control> makePrivateFolder(const std::string& path, Links links);

}  // namespace halvo
