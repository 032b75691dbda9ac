/*
 * Hands bytes from a writing thread straight to a reading one through a shared state. A write
 * publishes a pointer to its caller's bytes and sleeps until they are all taken or an end is
 * closed; reads copy from that pointer and move it on. Both sides wait on the same condition
 * variable, so a change that can end a wait notifies all.
 */
#include "halvo/base/memory_pipe.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace halvo {

const Error& ErrClosedPipe() {
  static const Error e("io: read/write on closed pipe");
  return e;
}

namespace detail {
struct MemoryPipeState {
  std::mutex writeMu;  // one whole write at a time
  std::mutex mu;       // guards everything below
  std::condition_variable cv;
  const char* data = nullptr;  // the waiting write's remaining bytes
  std::size_t left = 0;
  bool writeClosed = false;
  bool readClosed = false;
};
}  // namespace detail

MemoryPipeReader::~MemoryPipeReader() { closeRead(); }

Result<std::size_t> MemoryPipeReader::read(char* buf, std::size_t len) {
  auto& s = *s_;
  std::unique_lock lk(s.mu);
  s.cv.wait(lk, [&] { return s.left > 0 || s.writeClosed || s.readClosed; });
  if (s.readClosed) return fail(ErrClosedPipe());
  if (s.left == 0) return std::size_t{0};  // the writer closed: end of input
  std::size_t n = std::min(len, s.left);
  // Copied under mu, so the waiting write cannot return and let its caller free the bytes
  // meanwhile.
  std::memcpy(buf, s.data, n);
  s.data += n;
  s.left -= n;
  if (s.left == 0) {
    s.data = nullptr;
    s.cv.notify_all();
  }
  return n;
}

void MemoryPipeReader::closeRead() {
  std::lock_guard lk(s_->mu);
  s_->readClosed = true;
  s_->cv.notify_all();
}

MemoryPipeWriter::~MemoryPipeWriter() { close(); }

Result<void> MemoryPipeWriter::write(std::string_view data) {
  auto& s = *s_;
  // Held through the wait below, which releases only mu: a second write cannot replace data and
  // left before this one ends.
  std::lock_guard wl(s.writeMu);
  std::unique_lock lk(s.mu);
  if (s.writeClosed || s.readClosed) return fail(ErrClosedPipe());
  if (data.empty()) return {};
  s.data = data.data();
  s.left = data.size();
  s.cv.notify_all();
  s.cv.wait(lk, [&] { return s.left == 0 || s.writeClosed || s.readClosed; });
  // Looked at before the closed flags: a write whose last byte was taken succeeds even if an end
  // was closed before it woke.
  if (s.left == 0) return {};
  // Closed while bytes were still waiting: take the offer back before data goes away.
  s.data = nullptr;
  s.left = 0;
  return fail(ErrClosedPipe());
}

void MemoryPipeWriter::close() {
  std::lock_guard lk(s_->mu);
  s_->writeClosed = true;
  s_->cv.notify_all();
}

MemoryPipe makeMemoryPipe() {
  auto s = std::make_shared<detail::MemoryPipeState>();
  return {std::make_shared<MemoryPipeReader>(s), std::make_shared<MemoryPipeWriter>(s)};
}

}  // namespace halvo
