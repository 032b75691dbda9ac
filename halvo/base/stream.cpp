/*
 * Wraps the pipe, read, write and close calls, turning errno into failure values and repeating
 * interrupted reads and writes. Reader and writer keep the number they use apart from an owner
 * that may be empty, so one class serves both owned and borrowed descriptors. In the writer, write
 * and close share a lock and a closed flag.
 */
#include "halvo/base/stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace halvo {

void UniqueFd::reset(int fd) {
  // A negative number means nothing is held, so resetting an empty or released owner closes
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Pipe> makePipe() {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return fail(Error::system("pipe", "", errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::system("pipe", "", errno));
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::shared_ptr<FdReader> FdReader::borrow(int fd) {
  auto r = std::shared_ptr<FdReader>(new FdReader());
  r->fd_ = fd;
  return r;
}

Result<std::size_t> FdReader::read(char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    // A short read is returned as it is; only writes loop until all is done.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(Error::system("read", "", errno));
  }
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system("write", "", errno));
    }
    // If 3 of 10 bytes were taken, the next round offers the other 7.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

struct FdWriter::Impl {
  std::mutex mu;  // guards the descriptor against a close during a write
  UniqueFd owned;
  int fd = -1;
  bool closed = false;
};

FdWriter::FdWriter(UniqueFd fd) : impl_(std::make_unique<Impl>()) {
  // Read before the move, which leaves fd at -1.
  impl_->fd = fd.get();
  impl_->owned = std::move(fd);
}

std::shared_ptr<FdWriter> FdWriter::borrow(int fd) {
  auto w = std::shared_ptr<FdWriter>(new FdWriter());
  w->impl_ = std::make_unique<Impl>();
  w->impl_->fd = fd;
  return w;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
FdWriter::~FdWriter() = default;

Result<void> FdWriter::write(std::string_view data) {
  std::lock_guard lk(impl_->mu);
  // Once closed, the number may already belong to another file, so it must not be written to.
  if (impl_->closed) return fail(Error::system("write", "", EBADF));
  return writeAll(impl_->fd, data);
}

void FdWriter::close() {
  std::lock_guard lk(impl_->mu);
  impl_->closed = true;
  // A borrowed descriptor has an empty owner and stays open; the flag alone then stops later
  // writes.
  impl_->owned.reset();
}

}  // namespace halvo
