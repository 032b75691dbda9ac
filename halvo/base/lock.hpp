#pragma once
// The single-copy lock: one holder per key across processes. A second taker
// learns the holder's process id from the lock file.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

// The lock file's path for a key: "halvo-" + the first 8 bytes of SHA-256(key)
// in hex + ".lock", in the user's cache folder's "halvo" subfolder (made 0700),
// or, when that is not usable, directly in $TMPDIR or /tmp.
std::string lockPath(std::string_view key);

// LockFile is a held lock; the lock is released when it is destroyed (or when
// the process ends).
class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;
  ~LockFile();
  void release();
  bool held() const { return static_cast<bool>(fd_); }
  const std::string& path() const { return path_; }

 private:
  friend Result<LockFile> takeLock(std::string_view key);

// The process id that the holder of key's lock wrote into its file; none when
// the file is missing or holds no process id. It says nothing of whether the
// lock is held now: ask takeLock for that.
std::optional<pid_t> lockHolder(std::string_view key);
  UniqueFd fd_;
  std::string path_;
};

// Takes the lock for key without waiting. Failures: "cannot open the worker
// lock: %w", or ErrAlreadyRunning (with " (process PID)" when the holder wrote
// its id).
Result<LockFile> takeLock(std::string_view key);

// The process id that the holder of key's lock wrote into its file; none when
// the file is missing or holds no process id. It says nothing of whether the
// lock is held now: ask takeLock for that.
std::optional<pid_t> lockHolder(std::string_view key);

}  // namespace halvo
