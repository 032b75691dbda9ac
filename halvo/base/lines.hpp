#pragma once
// Line framing shared by every envelope and log stream.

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
  // from the stream into the buffer, false at the end of input. A failure is
  // reported as by next(), and so is every call after it.
  Result<std::optional<std::string_view>> nextBuffered();
  Result<bool> readOnce();
  // The input has ended and every line of it has been taken.
  bool drained() const { return eof_ && start_ == end_; }

  // How many bytes the buffer holds room for now.
  std::size_t bufferCapacity() const { return buf_.capacity(); }

 private:
  void shrinkAfterLongLine();
  std::optional<std::size_t> lineFeedFrom(std::size_t from) const;
  Result<bool> fill(std::size_t& scanFrom);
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

// LineWriter writes whole lines to one stream under one lock, so lines from
// concurrent writers never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<ByteWriter> out) : out_(std::move(out)) {}
  // Writes line and a line feed in one write.
  Result<void> writeLine(std::string_view line);
  // Writes text that already ends in a line feed as it is, without copying it:
  // for a caller that must not allocate (on an FdWriter nothing is allocated
  // unless the write fails).
  Result<void> writeTerminated(std::string_view line);
  void close();

 private:
  std::mutex mu_;
  std::shared_ptr<ByteWriter> out_;
  std::string scratch_;
};

}  // namespace halvo
