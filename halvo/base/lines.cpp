#include "halvo/base/lines.hpp"

#include <errno.h>

#include <algorithm>
#include <cstring>

namespace halvo {

namespace {
bool wouldBlock(const Error& e) { return e.errnoValue() == EAGAIN || e.errnoValue() == EWOULDBLOCK; }
}  // namespace

const Error& ErrLineTooLong() {
  static const Error e("halvo: line longer than 16 MiB");
  return e;
}

LineReader::LineReader(ByteReader& in, std::size_t initial, std::size_t max)
    : in_(in), initial_(std::max<std::size_t>(initial, 16)), max_(max) {
  buf_.resize(initial_);
}

Result<std::optional<std::string_view>> LineReader::next() {
  if (failed_) return fail(*failed_);
  shrinkAfterLongLine();
  std::size_t scanFrom = start_;
  for (;;) {
    if (auto pos = lineFeedFrom(scanFrom)) return take(*pos, *pos + 1);
    scanFrom = end_;
    if (eof_) {
      if (start_ == end_) return std::optional<std::string_view>();
      return take(end_, end_);
    }
    if (auto more = fill(scanFrom); !more) return fail(more.error());
  }
}

Result<std::optional<std::string_view>> LineReader::nextBuffered() {
  if (failed_) return fail(*failed_);
  shrinkAfterLongLine();
  if (auto pos = lineFeedFrom(start_)) return take(*pos, *pos + 1);
  if (eof_ && start_ != end_) return take(end_, end_);
  return std::optional<std::string_view>();
}

Result<bool> LineReader::readOnce() {
  if (failed_) return fail(*failed_);
  if (eof_) return false;
  std::size_t scanFrom = end_;
  return fill(scanFrom, Nothing::IsNoFailure);
}

// Where the first line feed at or after `from` lies in the buffer, if one does.
std::optional<std::size_t> LineReader::lineFeedFrom(std::size_t from) const {
  const char* base = buf_.data();
  const void* nl = std::memchr(base + from, '\n', end_ - from);
  if (!nl) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(nl) - base);
}

// One read into the room after end_ (made first, keeping scanFrom on the same
// byte); false at the end of input. next() would spin on a stream that has
// nothing yet, so only readOnce() lets that pass.
Result<bool> LineReader::fill(std::size_t& scanFrom, Nothing nothing) {
  if (auto room = makeRoom(scanFrom); !room) return fail(room.error());
  auto n = in_.read(buf_.data() + end_, buf_.size() - end_);
  if (!n && nothing == Nothing::IsNoFailure && wouldBlock(n.error())) return true;
  if (!n) {
    failed_ = n.error();
    return fail(*failed_);
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ += *n;
  return true;
}

// The line from start_ to lineEnd (without a carriage return right before it);
// reading goes on at next.
Result<std::optional<std::string_view>> LineReader::take(std::size_t lineEnd, std::size_t next) {
  const char* base = buf_.data();
  std::size_t lineStart = start_;
  start_ = next;
  if (lineEnd > lineStart && base[lineEnd - 1] == '\r') lineEnd--;
  if (lineEnd - lineStart > max_) {
    failed_ = ErrLineTooLong();
    return fail(*failed_);
  }
  return std::optional<std::string_view>(std::string_view(base + lineStart, lineEnd - lineStart));
}

// Makes room after end_: first moves the unconsumed tail to the front, then grows.
Result<void> LineReader::makeRoom(std::size_t& scanFrom) {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    scanFrom -= start_;
    start_ = 0;
  }
  if (end_ < buf_.size()) return {};
  // A line may hold max_ bytes plus its "\r\n".
  if (buf_.size() >= max_ + 2) {
    failed_ = ErrLineTooLong();
    return fail(*failed_);
  }
  buf_.resize(std::min(buf_.size() * 2, max_ + 2));
  return {};
}

// Once the buffer grew for a long line that has been handed out, and what is
// left unread fits the starting size, a fresh buffer of that size replaces it.
void LineReader::shrinkAfterLongLine() {
  if (buf_.size() <= initial_ || end_ - start_ > initial_) return;
  std::string fresh(initial_, '\0');
  std::memcpy(fresh.data(), buf_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  buf_.swap(fresh);
}

namespace {
// A batch buffer that grew past this for a burst of long lines is let go.
constexpr std::size_t kKeepBatchBytes = 1u << 20;
}  // namespace

Result<void> LineWriter::writeLine(std::string_view line) {
  std::unique_lock lk(mu_);
  if (failed_) return fail(*failed_);
  left_.append(line);
  left_.push_back('\n');
  if (writing_) return {};  // the thread writing takes it along
  writing_ = true;
  return writeLeft(lk);
}

Result<void> LineWriter::writeTerminated(std::string_view line) {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return !writing_; });
  if (failed_) return fail(*failed_);
  writing_ = true;
  auto r = writeOut(lk, line);
  (void)writeLeft(lk);  // what others left meanwhile; a failure there is theirs, kept in failed_
  return r;
}

// Writes what has been left, batch after batch, until nothing is; called and
// returning with lk held and writing_ set, which it clears. The result is
// the first batch's, which holds the caller's own line; a later failure is
// kept for the writes after it.
Result<void> LineWriter::writeLeft(std::unique_lock<std::mutex>& lk) {
  Result<void> first;
  for (bool isFirst = true; !left_.empty() && !failed_; isFirst = false) {
    batch_.swap(left_);
    auto r = writeOut(lk, batch_);
    batch_.clear();
    if (isFirst) first = r;
  }
  if (batch_.capacity() > kKeepBatchBytes) std::string().swap(batch_);
  if (left_.capacity() > kKeepBatchBytes) std::string().swap(left_);
  writing_ = false;
  idle_.notify_all();
  return first;
}

// One write of text, made without the lock; a failure becomes the stream's.
Result<void> LineWriter::writeOut(std::unique_lock<std::mutex>& lk, std::string_view text) {
  lk.unlock();
  auto r = out_->write(text);
  lk.lock();
  if (!r && !failed_) {
    failed_ = r.error();
    left_.clear();
  }
  return r;
}

void LineWriter::close() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return !writing_; });
  out_->close();
}

}  // namespace halvo
