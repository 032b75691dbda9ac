#pragma once
// Whole files: reading one, and writing one so that a reader, a crash or a
// full disk never leaves half of it.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

// The calls on paths that code above halvo/base makes, each as one step from
// errno to a failure value: "CALL PATH: reason", with errno testable through
// errnoValue().

// Opens the file at path with open(2)'s flags, close-on-exec always.
Result<UniqueFd> openFile(const std::string& path, int flags, mode_t mode = 0);
// The status of the file at path (stat), or of a symbolic link itself (lstat).
Result<struct stat> statFile(const std::string& path);
Result<struct stat> lstatFile(const std::string& path);
// Succeeds when this process may use the file at path as `how` says (access(2)'s
// F_OK, or R_OK, W_OK and X_OK together).
Result<void> checkAccess(const std::string& path, int how);
// Removes the file at path (unlink).
Result<void> removeFile(const std::string& path);
// Renames `from` over `to` in one step (rename); failures name `to`.
Result<void> renameFile(const std::string& from, const std::string& to);
// Sets the permissions of the file at path (chmod).
Result<void> changeMode(const std::string& path, mode_t mode);
// Makes a symbolic link at path that points to target (symlink).
Result<void> makeSymlink(const std::string& target, const std::string& path);
// Makes a new folder, 0700, from a pattern ending in "XXXXXX" (mkdtemp); its path.
Result<std::string> makeTempFolder(std::string pattern);
// What the symbolic link at path points to (readlink).
Result<std::string> readLink(const std::string& path);
// Flushes the folder itself to disk, so that a rename or a new file in it
// survives a power cut (open and fsync).
Result<void> syncFolder(const std::string& folder);

// Reads all of the file at path. Failures name the call and the path.
Result<std::string> readFile(const std::string& path);
// Reads the rest of an open file, the one at path (named in failures).
Result<std::string> readFile(UniqueFd fd, const std::string& path);
// Reads all of a small file whose content a program keeps for itself: only a
// regular file (a symbolic link to one is followed) of at most `limit` bytes.
// The open never waits (a FIFO in its place is refused, not waited on) and
// what is judged is the file opened, so a device such as /dev/zero, a folder
// or a file grown past the limit is never read whole. Failures name the path
// and say why: the call that failed, "PATH is not a regular file" or "PATH is
// larger than LIMIT bytes"; a missing file keeps its ENOENT for errnoValue().
Result<std::string> readSmallFile(const std::string& path, std::size_t limit);

// Removes the files that Replace writes left beside path because their process
// ended before the rename (a crash, a kill). Only for a file that no other
// process replaces at the same time. Failures name the call and the folder.
Result<void> removeUnfinishedReplacements(const std::string& path);

// How writeFile puts the new content in place.
enum class FileWrite {
  // The file itself is truncated and written: a reader or a crash in between
  // can see part of it. For files whose readers only care that they exist.
  InPlace,
  // A new file beside it (created exclusively under a unique name) is written
  // and renamed over it: readers see the old content or the new, never a mix,
  // and a failed write leaves the old file as it was.
  Replace,
  // As Replace, and the new file is flushed to disk before the rename and the
  // folder after it, so the old or the new content also survives a power cut.
  ReplaceDurably,
};

// Makes data the whole content of the file at path, with permissions `mode`
// (whatever the umask). A Replace that fails removes the file it made; the
// failure names the call that failed and its path.
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode,
                       FileWrite how = FileWrite::Replace);

// The names in a folder, but "." and "..", in the folder's own order; fails
// naming opendir or readdir and the folder.
Result<std::vector<std::string>> namesIn(const std::string& folder);

}  // namespace halvo
