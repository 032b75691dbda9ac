#pragma once
// Line framing shared by every envelope and log stream.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "halvo/base/failures.hpp"
#include "halvo/base/stream.hpp"

namespace halvo {

inline constexpr std::size_t kMaxLineBytes = 16u << 20;       // 16 MiB per line
inline constexpr std::size_t kEnvelopeBufferBytes = 64u << 10;  // starting buffer, envelopes
inline constexpr std::size_t kLogBufferBytes = 8u << 10;        // starting buffer, log lines

// The failure a reader reports for a line over the limit.
const Error& ErrLineTooLong();

// LineReader splits a byte stream at line feeds. A carriage return right before
// a line feed is dropped; a last line without a line feed still counts. The
// buffer starts at `initial` bytes and grows up to `max`; a longer line ends the
// stream with ErrLineTooLong.
class LineReader {
 public:
  LineReader(ByteReader& in, std::size_t initial = kEnvelopeBufferBytes,
             std::size_t max = kMaxLineBytes);

  // The next line without its line feed, valid until the next call; nullopt at
  // the end of input; a failure on a read failure or an overlong line (after a
  // failure every later call reports it again).
  Result<std::optional<std::string_view>> next();

  // For a reader that waits for its stream's data itself (with poll) and so
  // must never block in a read: the next line already read, without reading
  // (nullopt when none is whole yet), valid until the next call; and one read
  // from the stream into the buffer, false at the end of input. On a stream
  // that does not block (a descriptor set O_NONBLOCK), a read that finds
  // nothing reads nothing and is no failure. A failure is reported as by
  // next(), and so is every call after it.
  Result<std::optional<std::string_view>> nextBuffered();
  Result<bool> readOnce();
  // The input has ended and every line of it has been taken.
  bool drained() const { return eof_ && start_ == end_; }

  // How many bytes the buffer holds room for now.
  std::size_t bufferCapacity() const { return buf_.capacity(); }

 private:
  void shrinkAfterLongLine();
  std::optional<std::size_t> lineFeedFrom(std::size_t from) const;
  // What a read that finds nothing on a stream that does not block is.
  enum class Nothing { IsAFailure, IsNoFailure };
  Result<bool> fill(std::size_t& scanFrom, Nothing nothing = Nothing::IsAFailure);
  Result<void> makeRoom(std::size_t& scanFrom);
  Result<std::optional<std::string_view>> take(std::size_t lineEnd, std::size_t next);

  ByteReader& in_;
  std::string buf_;
  std::size_t start_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last byte read
  std::size_t initial_;
  std::size_t max_;
  bool eof_ = false;
  std::optional<Error> failed_;
};

// LineWriter writes whole lines to one stream, so lines from concurrent
// writers never interleave. Lines that several threads write at once go out
// together: a thread that finds another writing leaves its line for that one
// and returns, so no writer sleeps while another writes, and one write carries
// many lines. A line left so counts as written; should the write that carries
// it fail, that failure is the stream's from then on: every later write fails
// with it, since the stream may now end in part of a line.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<ByteWriter> out) : out_(std::move(out)) {}
  // Writes line and a line feed.
  Result<void> writeLine(std::string_view line);
  // Writes text that already ends in a line feed as it is, without copying it:
  // for a caller that must not allocate (on an FdWriter nothing is allocated
  // unless the write fails). It waits for a thread that is writing.
  Result<void> writeTerminated(std::string_view line);
  // Closes the stream once what has been left for writing is written.
  void close();

 private:
  Result<void> writeLeft(std::unique_lock<std::mutex>& lk);
  Result<void> writeOut(std::unique_lock<std::mutex>& lk, std::string_view text);

  std::mutex mu_;
  std::condition_variable idle_;  // writing_ has become false
  bool writing_ = false;          // a thread writes to out_, without mu_
  std::string left_;              // lines left for the thread writing
  std::string batch_;             // the lines on their way, held by the thread writing
  std::optional<Error> failed_;
  std::shared_ptr<ByteWriter> out_;
};

}  // namespace halvo
