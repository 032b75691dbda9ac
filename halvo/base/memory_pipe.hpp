#pragma once
// An in-memory pipe without a buffer, for workers that run inside the
// supervisor's process.

#include <memory>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

// The failure of a read or write on a pipe whose other side (or own side) was closed.
const Error& ErrClosedPipe();  // "io: read/write on closed pipe"

namespace detail {
struct MemoryPipeState;
}

// The reading end. read() waits for a writer and takes bytes straight from the
// writer's data; it returns 0 once the writing end is closed and nothing is
// left. closeRead() makes pending and later writes fail, so a writer never
// waits for a reader that has gone.
class MemoryPipeReader final : public ByteReader {
 public:
  explicit MemoryPipeReader(std::shared_ptr<detail::MemoryPipeState> s) : s_(std::move(s)) {}
  ~MemoryPipeReader() override;
  Result<std::size_t> read(char* buf, std::size_t len) override;
  void closeRead();

 private:
  std::shared_ptr<detail::MemoryPipeState> s_;
};

// The writing end. write() returns only when readers have taken every byte
// (or fails when either end is closed first); writes from several threads are
// taken one whole write at a time. close() gives the reader the end of input
// and fails a write that is still waiting.
class MemoryPipeWriter final : public ByteWriter {
 public:
  explicit MemoryPipeWriter(std::shared_ptr<detail::MemoryPipeState> s) : s_(std::move(s)) {}
  ~MemoryPipeWriter() override;
  Result<void> write(std::string_view data) override;
  void close() override;

 private:
  std::shared_ptr<detail::MemoryPipeState> s_;
};

struct MemoryPipe {
  std::shared_ptr<MemoryPipeReader> read;
  std::shared_ptr<MemoryPipeWriter> write;
};
MemoryPipe makeMemoryPipe();

}  // namespace halvo
