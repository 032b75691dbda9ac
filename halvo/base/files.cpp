#include "halvo/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "halvo/base/stream.hpp"
#include "halvo/base/system_calls.hpp"

namespace halvo {

namespace {

// The folder of path, for the new file beside it and for flushing the rename.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of a file made for replacing target, up to its six random
// characters (mkostemp's).
std::string unfinishedPrefix(const std::string& target) { return "." + nameOf(target) + "."; }
constexpr std::size_t kRandomPart = 6;

// A file made for one replace of `target`: removed again unless it was
// renamed into place. Its failures name the target, the file a reader of them
// knows; the new file's own name is made up.
class NewFile {
 public:
  // Creates a file beside target that no one else has open: mkostemp picks a
  // name that does not exist yet and creates it exclusively.
  static Result<NewFile> beside(const std::string& target) {
    std::string path = folderOf(target) + "/" + unfinishedPrefix(target) + "XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail(Error::system("mkostemp", target, errno));
    return NewFile(target, std::move(path), UniqueFd(fd));
  }
  NewFile(NewFile&& o) noexcept
      : target_(std::move(o.target_)), path_(std::exchange(o.path_, {})), fd_(std::move(o.fd_)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Result<void> write(std::string_view data, mode_t mode, FileWrite how) {
    if (::fchmod(fd_.get(), mode) != 0) return fail(Error::system("fchmod", target_, errno));
    if (auto r = writeAll(fd_.get(), data); !r) return fail(Error::system("write", target_, r.error().errnoValue()));
    if (how == FileWrite::ReplaceDurably && ::fsync(fd_.get()) != 0)
      return fail(Error::system("fsync", target_, errno));
    if (::close(fd_.release()) != 0) return fail(Error::system("close", target_, errno));
    return {};
  }
  // Renames the file over the target; from then on it is the target and stays.
  Result<void> renameOverTarget() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(Error::system("rename", target_, errno));
    path_.clear();
    return {};
  }

 private:
  NewFile(std::string target, std::string path, UniqueFd fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}
  std::string target_;
  std::string path_;  // empty once renamed
  UniqueFd fd_;
};

Result<void> writeInPlace(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return fail(Error::system("open", path, errno));
  if (::fchmod(fd.get(), mode) != 0) return fail(Error::system("fchmod", path, errno));
  if (auto r = writeAll(fd.get(), data); !r) return fail(Error::system("write", path, r.error().errnoValue()));
  if (::close(fd.release()) != 0) return fail(Error::system("close", path, errno));
  return {};
}

Result<void> replace(const std::string& path, std::string_view data, mode_t mode, FileWrite how) {
  auto file = NewFile::beside(path);
  if (!file) return fail(file.error());
  if (auto r = file->write(data, mode, how); !r) return r;
  if (auto r = file->renameOverTarget(); !r) return r;
  if (how == FileWrite::ReplaceDurably) return syncFolder(folderOf(path));
  return {};
}

}  // namespace

Result<UniqueFd> openFile(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return fail(Error::system("open", path, errno));
  return fd;
}

Result<struct stat> statFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::system("stat", path, errno));
  return st;
}

Result<struct stat> lstatFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::system("lstat", path, errno));
  return st;
}

Result<void> checkAccess(const std::string& path, int how) {
  if (::access(path.c_str(), how) != 0) return fail(Error::system("access", path, errno));
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(Error::system("unlink", path, errno));
  return {};
}

Result<void> renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::system("rename", to, errno));
  return {};
}

Result<void> changeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(Error::system("chmod", path, errno));
  return {};
}

Result<void> makeSymlink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return fail(Error::system("symlink", path, errno));
  return {};
}

Result<std::string> makeTempFolder(std::string pattern) {
  // mkdtemp fills in the pattern also when it fails; the failure names it as given.
  std::string path = pattern;
  if (!::mkdtemp(path.data())) return fail(Error::system("mkdtemp", pattern, errno));
  return path;
}

Result<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(Error::system("readlink", path, errno));
    // A target that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<void> syncFolder(const std::string& folder) {
  auto fd = openFile(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  return syncFd(fd->get(), folder);
}

Result<std::string> readFile(const std::string& path) {
  auto fd = openFile(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  return readFile(std::move(*fd), path);
}

Result<std::string> readFile(UniqueFd fd, const std::string& path) {
  FdReader in(std::move(fd));
  std::string text;
  char buf[8192];
  for (;;) {
    auto n = in.read(buf, sizeof buf);
    if (!n) return fail(Error::system("read", path, n.error().errnoValue()));
    if (*n == 0) return text;
    text.append(buf, *n);
  }
}

Result<std::string> readSmallFile(const std::string& path, std::size_t limit) {
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  auto st = statFd(fd->get(), path);
  if (!st) return fail(st.error());
  if (!S_ISREG(st->st_mode)) return fail(formatError("{} is not a regular file", path));
  const auto tooLarge = [&] { return fail(formatError("{} is larger than {} bytes", path, limit)); };
  if (static_cast<std::uintmax_t>(st->st_size) > limit) return tooLarge();
  // The size was looked at before the read: one byte past the limit tells of
  // a file that grew since, without reading the rest of it.
  FdReader in(std::move(*fd));
  std::string text;
  text.reserve(static_cast<std::size_t>(st->st_size));
  char buf[8192];
  while (text.size() <= limit) {
    auto n = in.read(buf, std::min(sizeof buf, limit + 1 - text.size()));
    if (!n) return fail(Error::system("read", path, n.error().errnoValue()));
    if (*n == 0) return text;
    text.append(buf, *n);
  }
  return tooLarge();
}

Result<std::vector<std::string>> namesIn(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return fail(Error::system("opendir", folder, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return fail(Error::system("readdir", folder, errno));
  return names;
}

Result<void> removeUnfinishedReplacements(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string prefix = unfinishedPrefix(path);
  auto names = namesIn(folder);
  if (!names) return fail(names.error());
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart) continue;
    const std::string leftover = folder + "/" + name;
    if (::unlink(leftover.c_str()) != 0 && errno != ENOENT) return fail(Error::system("unlink", leftover, errno));
  }
  return {};
}

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode, FileWrite how) {
  if (how == FileWrite::InPlace) return writeInPlace(path, data, mode);
  return replace(path, data, mode, how);
}

}  // namespace halvo
