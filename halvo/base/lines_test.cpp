/*
 * Checks that bytes are split into lines, and lines written whole, over real pipes and over small
 * scripted streams. The pipe helper feeds data from a second thread in pieces and collects the
 * lines until the input ends or fails, so the table tests just compare lists. The scripted readers
 * count their reads, which shows when the reader answers from its buffer or from a stored failure.
 * For the writer, a recording stream can hold a write in progress, which fixes the order of
 * threads that would otherwise race. A test that holds a write must release it before joining its
 * threads.
 */
#include "halvo/base/lines.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/stream.hpp"
#include "halvo/base/system_calls.hpp"

namespace halvo {
namespace {

// What one run gave: the lines handed out before the end, and the failure if one ended it. Both
// can be set, since lines before an overlong one still count.
struct ReadAll {
  std::vector<std::string> lines;
  std::optional<Error> failure;
};

// Writes `data` into a real pipe from another thread (in pieces, so lines
// arrive split across reads) and reads it back with a LineReader.
ReadAll readThroughPipe(const std::string& data, std::size_t initial, std::size_t max,
                        std::size_t piece = 7) {
  ReadAll out;
  auto pipe = makePipe();
  if (!pipe) {
    out.failure = pipe.error();
    return out;
  }
  FdWriter writer(std::move(pipe->write));
  FdReader reader(std::move(pipe->read));
  std::thread feeder([&] {
    // With the default piece of 7, a 50-byte line takes at least 8 writes, so a line feed can turn
    // up several reads after its line began. substr cuts the last piece short by itself.
    for (std::size_t i = 0; i < data.size(); i += piece) {
      if (!writer.write(std::string_view(data).substr(i, piece))) break;
    }
    // Gives the reader its end of input; with the write end left open, next() would wait forever
    // after the last line.
    writer.close();
  });
  LineReader lines(reader, initial, max);
  for (;;) {
    auto line = lines.next();
    if (!line) {
      out.failure = line.error();
      // Once failed, the reader keeps reporting it.
      auto again = lines.next();
      // The marker goes among the lines, so a reader that recovers, or reports another failure the
      // second time, breaks the caller's comparison of lines.
      if (again || !again.error().is(line.error())) out.lines.push_back("<recovered>");
      break;
    }
    if (!*line) break;
    // Copied, because the view points into the reader's buffer and holds just until the next call.
    out.lines.emplace_back(**line);
  }
  // Drain what is left, so the feeder finishes even when reading stopped early.
  std::vector<char> sink(1u << 16);
  // A feeder blocked on a full pipe would otherwise keep join() from returning. This reads past
  // the LineReader, straight from the pipe, up to the end the feeder's close makes.
  for (;;) {
    auto n = reader.read(sink.data(), sink.size());
    if (!n || *n == 0) break;
  }
  feeder.join();
  return out;
}

TEST(LineReader, SplitsAtLineFeeds) {
  struct Case {
    std::string_view name;
    std::string data;
    std::vector<std::string> want;
  };
  // In "a\rb\n\r" the last line is a carriage return ended by the end of input; take() drops it
  // there as it does before a line feed, so an empty line remains.
  const Case cases[] = {
      {"empty input", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"lone CR stays", "a\rb\n\r", {"a\rb", ""}},
      {"only the CR before the LF goes", "a\r\r\n", {"a\r"}},
      {"long lines grow the buffer", std::string(50, 'x') + "\n" + std::string(90, 'y'),
       {std::string(50, 'x'), std::string(90, 'y')}},
  };
  for (const auto& c : cases) {
    // Starting at 16 bytes, the 50-byte line with its line feed needs 51, so the buffer doubles to
    // 32 and then 64.
    auto r = readThroughPipe(c.data, 16, 1000);
    // The message is evaluated just when the expectation fails, which is when failure holds a
    // value to dereference.
    EXPECT_FALSE(r.failure) << c.name << ": " << r.failure->text();
    EXPECT_EQ(r.lines, c.want) << c.name;
  }
}

TEST(LineReader, LinesOverTheMaximumEndTheStream) {
  constexpr std::size_t kMax = 100;
  const std::string full(kMax, 'x');
  const std::string over(kMax + 1, 'x');
  struct Case {
    std::string_view name;
    std::string data;
    std::vector<std::string> want;
    bool tooLong;
  };
  // The buffer stops at kMax + 2 = 102 bytes, so two checks are exercised. 101 bytes and a line
  // feed fit, and take() refuses the length; 101 bytes and CR LF need 103, so makeRoom() gives up
  // before the line feed is read.
  const Case cases[] = {
      {"just under, LF", full + "\nz\n", {full, "z"}, false},
      {"just under, CR LF", full + "\r\nz", {full, "z"}, false},
      {"just under, at the end", "a\n" + full, {"a", full}, false},
      {"just over, LF", "a\n" + over + "\nz\n", {"a"}, true},
      {"just over, CR LF", over + "\r\n", {}, true},
      {"just over, at the end", "a\n" + over, {"a"}, true},
      {"far over", std::string(10 * kMax, 'x') + "\n", {}, true},
  };
  for (const auto& c : cases) {
    auto r = readThroughPipe(c.data, 16, kMax);
    EXPECT_EQ(r.lines, c.want) << c.name;
    ASSERT_EQ(bool(r.failure), c.tooLong) << c.name;
    if (r.failure) {
      EXPECT_TRUE(r.failure->is(ErrLineTooLong())) << c.name << ": " << r.failure->text();
    }
  }
}

TEST(LineReader, TakesEnvelopesUpTo16MiB) {
  const std::string full(kMaxLineBytes, 'x');
  // The line with its CR LF is exactly the 16 MiB + 2 bytes the buffer may reach, so the last
  // growth adds 2 bytes. Pieces of 64 KiB need 257 writes, where pieces of 7 would need over two
  // million.
  auto r = readThroughPipe(full + "\r\nnext", kEnvelopeBufferBytes, kMaxLineBytes, 1u << 16);
  EXPECT_FALSE(r.failure);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].size(), kMaxLineBytes);
  EXPECT_EQ(r.lines[1], "next");

  // One byte over: the line and its line feed still fit the buffer, so it is the length check in
  // take() that refuses it.
  r = readThroughPipe("a\n" + full + "x\n", kEnvelopeBufferBytes, kMaxLineBytes, 1u << 16);
  EXPECT_EQ(r.lines, std::vector<std::string>{"a"});
  ASSERT_TRUE(r.failure);
  EXPECT_TRUE(r.failure->is(ErrLineTooLong()));
}

TEST(LineReader, TheBufferGoesBackToItsStartingSizeAfterALongLine) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  const std::string longLine(10000, 'x');
  // Small enough for the pipe's own buffer, so no feeder thread is needed.
  ASSERT_TRUE(writeAll(pipe->write.get(), "short\n" + longLine + "\nafter\n" + std::string(40, 'y') + "\n"));
  // No write end stays open, so the last next() finds the end of input and does not block.
  pipe->write.reset();
  FdReader reader(std::move(pipe->read));
  LineReader lines(reader, 64, 1u << 20);
  const std::size_t start = lines.bufferCapacity();

  struct Step {
    std::string line;
    bool grown;
  };
  const Step steps[] = {{"short", false}, {longLine, true}, {"after", false}, {std::string(40, 'y'), false}};
  for (const auto& step : steps) {
    auto line = lines.next();
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, step.line);
    // The buffer shrinks at the start of the following call, not when the line is handed out,
    // since the returned view still points into it. Here it has doubled from 64 to 16384 to hold
    // 10001 bytes.
    if (step.grown) {
      EXPECT_GT(lines.bufferCapacity(), longLine.size());
    } else {
      // After the long line at most 47 bytes are unread (6 for "after", 41 for the last line),
      // which fits the starting 64, so the shrink can take place.
      EXPECT_EQ(lines.bufferCapacity(), start) << step.line;
    }
  }
  auto end = lines.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(LineReader, ReadFailuresEndTheStreamAndStay) {
  struct Failing : ByteReader {
    int calls = 0;
    Result<std::size_t> read(char* buf, std::size_t len) override {
      // The first read gives a whole line and the start of another; the failure then comes in the
      // middle of "pa", which must not be handed out as a line.
      if (calls++ == 0 && len >= 4) {
        std::memcpy(buf, "ok\npa", 5 <= len ? 5 : len);
        return std::size_t(5 <= len ? 5 : len);
      }
      return fail(Error("read: broken"));
    }
  } in;
  LineReader lines(in, 64, 1000);
  auto first = lines.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "ok");
  auto second = lines.next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "read: broken");
  EXPECT_FALSE(lines.next());
  // The third next() answers from the stored failure without touching the stream.
  EXPECT_EQ(in.calls, 2);
}

TEST(LineReader, ReadingOnceHandsOutWholeLinesOnlyAndReadsNoMore) {
  // Each read gives the next chunk; then the end of input, then a failure.
  struct Chunks : ByteReader {
    std::vector<std::string> chunks{"a\nb", "c\r\nd"};
    std::size_t reads = 0;
    Result<std::size_t> read(char* buf, std::size_t len) override {
      std::size_t i = reads++;
      // A read after the end of input fails here instead of repeating the end, so a reader that
      // forgot the end would show it.
      if (i > chunks.size()) return fail(Error("read: after the end"));
      if (i == chunks.size()) return std::size_t(0);
      std::size_t n = std::min(len, chunks[i].size());
      std::memcpy(buf, chunks[i].data(), n);
      return n;
    }
  } in;
  LineReader lines(in, 64, 1000);
  auto buffered = [&]() -> std::string {
    auto line = lines.nextBuffered();
    if (!line) return "<" + line.error().text() + ">";
    return *line ? std::string(**line) : "<none>";
  };
  EXPECT_EQ(buffered(), "<none>");
  EXPECT_EQ(in.reads, 0u);
  // value_or gets the opposite of the expected value here and below, so a failure fails the check
  // too.
  EXPECT_EQ(lines.readOnce().value_or(false), true);
  EXPECT_EQ(buffered(), "a");
  EXPECT_EQ(buffered(), "<none>") << "b waits for the rest of its line";
  EXPECT_EQ(lines.readOnce().value_or(false), true);
  // The "b" kept from the first chunk is joined with "c" from the second, and the carriage return
  // is dropped.
  EXPECT_EQ(buffered(), "bc");
  EXPECT_EQ(buffered(), "<none>");
  // "d" is still unread and the end has not been seen; the next read, which returns 0, is what
  // turns "d" into a line.
  EXPECT_FALSE(lines.drained());
  EXPECT_EQ(lines.readOnce().value_or(true), false);
  EXPECT_EQ(buffered(), "d") << "a last line without a line feed counts";
  EXPECT_EQ(buffered(), "<none>");
  EXPECT_TRUE(lines.drained());
  EXPECT_EQ(lines.readOnce().value_or(true), false) << "nothing is read after the end";
  EXPECT_EQ(in.reads, 3u);
}

TEST(LineReader, ReadingOnceFromAStreamThatDoesNotBlockTakesNothingForNoFailure) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(setNonBlocking(pipe->read.get(), "test"));
  FdReader in(std::move(pipe->read));
  LineReader lines(in);
  auto nothing = lines.readOnce();
  ASSERT_TRUE(nothing) << nothing.error().text();
  // True means that the end has not been reached, not that bytes arrived: the write end is still
  // open, so the empty pipe reports that it would block.
  EXPECT_TRUE(*nothing) << "more may come";
  ASSERT_TRUE(writeAll(pipe->write.get(), "a\n"));
  ASSERT_TRUE(lines.readOnce());
  auto a = lines.nextBuffered();
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, "a");
  pipe->write.reset();
  EXPECT_EQ(lines.readOnce().value_or(true), false) << "the end of input";
  EXPECT_TRUE(lines.drained());
}

TEST(LineWriter, WritesWholeLinesFromManyThreads) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  LineWriter out(std::make_shared<FdWriter>(std::move(pipe->write)));
  FdReader reader(std::move(pipe->read));
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      // Longer than a pipe's atomic write, so only the lock keeps lines whole.
      std::string line(9000, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; i++) ASSERT_TRUE(out.writeLine(line));
    });
  }
  // The joins need their own thread: 400 lines of 9001 bytes are far more than a pipe usually
  // holds, so the writers finish only while this thread reads. Once they are joined, lines left to
  // another thread are written too, because that thread returns only when nothing is left.
  std::thread closer([&] {
    for (auto& th : threads) th.join();
    out.close();
  });
  LineReader lines(reader);
  int count = 0;
  for (;;) {
    auto line = lines.next();
    ASSERT_TRUE(line);
    if (!*line) break;
    ASSERT_EQ((*line)->size(), 9000u);
    // Each thread writes a letter of its own, so a second letter in a line would mean two lines
    // were mixed.
    EXPECT_EQ((*line)->find_first_not_of((**line)[0]), std::string_view::npos);
    count++;
  }
  closer.join();
  EXPECT_EQ(count, kThreads * kEach);
}

}  // namespace
// A stream for the writer's tests: it records each write, can hold one up
// until released, and fails writes once told to.
class RecordingWriter : public ByteWriter {
 public:
  Result<void> write(std::string_view b) override {
    std::unique_lock lk(mu_);
    // Checked before recording, so a failed write leaves no trace in writes_.
    if (failing_) return fail(Error("the stream broke"));
    writes_.emplace_back(b);
    inWrite_.fire();
    // Waiting gives up mu_, so release() and writes() can get in while a write is held.
    cv_.wait(lk, [&] { return !holding_; });
    return {};
  }
  void close() override {}

  void holdNextWrite() {
    std::lock_guard lk(mu_);
    holding_ = true;
    // A new Signal, so that waitHeld() waits for the coming write and is not answered by one that
    // an earlier write fired.
    inWrite_ = Signal();
  }
  bool waitHeld() const { return inWrite_.waitFor(std::chrono::seconds(30)); }
  void release() {
    {
      std::lock_guard lk(mu_);
      holding_ = false;
    }
    cv_.notify_all();
  }
  void setFailing(bool failing) {
    std::lock_guard lk(mu_);
    failing_ = failing;
  }
  std::vector<std::string> writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  bool failing_ = false;
  Signal inWrite_;
  std::vector<std::string> writes_;
};

TEST(LineWriter, LinesWrittenWhileAnotherWritesGoOutTogetherWithoutWaiting) {
  auto stream = std::make_shared<RecordingWriter>();
  LineWriter out(stream);
  stream->holdNextWrite();
  std::thread first([&] { EXPECT_TRUE(out.writeLine("one")); });
  // From here "one" is inside the stream's write and the first thread is the one writing; without
  // this wait, "two" could get there first and be held itself.
  ASSERT_TRUE(stream->waitHeld());
  // The first write is held up: these return without it, leaving their lines to it.
  Signal returned;
  std::thread others([&] {
    EXPECT_TRUE(out.writeLine("two"));
    EXPECT_TRUE(out.writeLine("three"));
    returned.fire();
  });
  // Not an ASSERT: after a failure the test must still release the write and join both threads.
  EXPECT_TRUE(returned.waitFor(std::chrono::seconds(30))) << "they waited for the held write";
  stream->release();
  first.join();
  others.join();
  // Both lines were left during the first write, so the first thread takes them as one batch after
  // it.
  EXPECT_EQ(stream->writes(), (std::vector<std::string>{"one\n", "two\nthree\n"}));
}

TEST(LineWriter, AFailedWriteIsTheStreamsFromThenOn) {
  auto stream = std::make_shared<RecordingWriter>();
  LineWriter out(stream);
  ASSERT_TRUE(out.writeLine("one"));
  stream->setFailing(true);
  auto broken = out.writeLine("two");
  ASSERT_FALSE(broken);
  // The stream may end in part of a line now: nothing more goes to it.
  stream->setFailing(false);
  // The stream would accept writes again, so these failures come from what the writer stored. Both
  // calls run before the loop body starts.
  for (auto again : {out.writeLine("three"), out.writeTerminated("four\n")}) {
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), broken.error().text());
  }
  // "three" and "four" are missing because they were refused before reaching the stream.
  EXPECT_EQ(stream->writes(), std::vector<std::string>{"one\n"});
}

}  // namespace halvo
