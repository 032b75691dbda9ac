#pragma once
// Byte streams: owned file descriptors, the reader and writer interfaces that
// envelopes travel over, and their file-descriptor forms.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "halvo/base/failures.hpp"

namespace halvo {

// UniqueFd owns one file descriptor and closes it exactly once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pipe's two ends, both close-on-exec.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe> makePipe();

// ByteReader is a source of bytes. read returns the number of bytes read, 0 at
// the end of input, or a failure. One reader task at a time.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
};

// ByteWriter is a sink of bytes. write writes all of data or fails. close ends
// the stream for the reader on the other side; writes after close fail.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Result<void> write(std::string_view data) = 0;
  virtual void close() {}
};

// FdReader reads from a file descriptor it may own.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(UniqueFd fd) : owned_(std::move(fd)), fd_(owned_.get()) {}
  // Borrows fd; the caller keeps it open for the reader's life.
  static std::shared_ptr<FdReader> borrow(int fd);
  Result<std::size_t> read(char* buf, std::size_t len) override;

 private:
  FdReader() = default;
  UniqueFd owned_;
  int fd_ = -1;
};

// FdWriter writes to a file descriptor it may own; close() closes an owned one.
// Writes retry on interruption and on short writes, so each write is whole.
class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(UniqueFd fd);
  static std::shared_ptr<FdWriter> borrow(int fd);
  ~FdWriter() override;
  Result<void> write(std::string_view data) override;
  void close() override;

 private:
  FdWriter() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes all of data to fd, retrying on EINTR and short writes.
Result<void> writeAll(int fd, std::string_view data);

}  // namespace halvo
