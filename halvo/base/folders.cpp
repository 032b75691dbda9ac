#include "halvo/base/folders.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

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

Control controlOf(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return Control::AnotherUser;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Control::OthersToo;
  return Control::OursAlone;
}

Result<Control> makePrivateFolder(const std::string& path, Links links) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    // Ours since this moment, so setting its mode changes nobody else's folder.
    if (::chmod(path.c_str(), 0700) != 0) return fail(Error::system("chmod", path, errno));
  } else if (errno != EEXIST) {
    return fail(Error::system("mkdir", path, errno));
  }
  struct stat st{};
  int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(Error::system(links == Links::Follow ? "stat" : "lstat", path, errno));
  if (S_ISLNK(st.st_mode)) return fail(Error(fmt::format("{} is a symbolic link", path)));
  if (!S_ISDIR(st.st_mode)) return fail(Error::system("mkdir", path, ENOTDIR));
  return controlOf(st);
}

}  // namespace halvo
