#include "halvo/base/folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace halvo {

namespace {

bool isFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path of the folder that holds path ("/" for "/a"), or "" when path has
// no parent to make ("a", "/", "").
std::string parentOf(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  std::size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return "";
  std::size_t parentEnd = path.find_last_not_of('/', slash);
  return parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1);
}

}  // namespace

Result<void> makeFolders(const std::string& path, mode_t mode) {
  if (isFolder(path)) return {};
  if (std::string parent = parentOf(path); !parent.empty()) {
    if (auto r = makeFolders(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  // EEXIST: made by someone else since we looked, or something else stands there.
  if (err == EEXIST) err = isFolder(path) ? 0 : ENOTDIR;
  if (err != 0) return fail(Error::system("mkdir", path, err));
  return {};
}

}  // namespace halvo
