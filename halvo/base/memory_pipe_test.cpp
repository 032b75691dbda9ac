/*
 * Checks the unbuffered pipe between real threads: a write lasts until its bytes are taken, whole
 * writes do not mix, and closing or dropping an end releases the other side. Writes that must wait
 * run on threads of their own, since the test's thread does the reading or closing that ends them.
 */
#include "halvo/base/memory_pipe.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halvo/base/concurrency.hpp"
#include "halvo/base/lines.hpp"

namespace {

using namespace std::chrono_literals;
using halvo::makeMemoryPipe;
using halvo::Signal;

// The 7-byte buffer is smaller than some writes: the ten bytes of "last words" take two reads, of
// 7 and 3.
std::string readAll(halvo::ByteReader& r) {
  std::string out;
  char buf[7];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(MemoryPipe, AWriteEndsOnlyWhenTheReaderHasTakenEveryByte) {
  auto p = makeMemoryPipe();
  Signal written;
  std::thread writer([&] {
    EXPECT_TRUE(p.write->write("0123456789"));
    written.fire();
  });

  char buf[4];
  auto n = p.read->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "0123");
  EXPECT_FALSE(written.waitFor(100ms)) << "six bytes are still waiting for a reader";

  std::string rest;
  while (rest.size() < 6) {
    auto m = p.read->read(buf, sizeof buf);
    ASSERT_TRUE(m);
    rest.append(buf, *m);
  }
  EXPECT_EQ(rest, "456789");
  EXPECT_TRUE(written.waitFor(5s));
  writer.join();
}

TEST(MemoryPipe, ConcurrentWritesArriveWholeAndCloseGivesTheEnd) {
  auto p = makeMemoryPipe();
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; i++) {
    writers.emplace_back([&, i] {
      for (int j = 0; j < 50; j++) EXPECT_TRUE(p.write->write(std::string(100, static_cast<char>('a' + i)) + "\n"));
    });
  }
  // Closes only after the writers have joined, as closing would fail a write still waiting. It
  // needs its own thread because the writers cannot end until this one reads.
  std::thread closer([&] {
    for (auto& w : writers) w.join();
    p.write->close();
  });

  halvo::LineReader lines(*p.read);
  int count = 0;
  for (;;) {
    auto l = lines.next();
    ASSERT_TRUE(l);
    if (!*l) break;
    ASSERT_EQ(l->value().size(), 100u);
    EXPECT_EQ(l->value(), std::string(100, l->value()[0])) << "a write was split by another";
    count++;
  }
  closer.join();
  EXPECT_EQ(count, 400);
  // With the writer closed and nothing left, read() returns before it copies, so the null buffer
  // is not touched.
  EXPECT_EQ(p.read->read(nullptr, 0).value_or(99), 0u) << "the end stays the end";
}

TEST(MemoryPipe, ClosingEitherEndReleasesAWaitingWriter) {
  for (bool closeReader : {false, true}) {
    auto p = makeMemoryPipe();
    halvo::Result<void> result;
    Signal done;
    std::thread writer([&] {
      result = p.write->write("nobody reads this");
      done.fire();
    });
    EXPECT_FALSE(done.waitFor(50ms));
    if (closeReader) {
      p.read->closeRead();
    } else {
      p.write->close();
    }
    ASSERT_TRUE(done.waitFor(5s));
    writer.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(halvo::ErrClosedPipe()));
    EXPECT_FALSE(p.write->write("x")) << "and every later write fails";
    // A closed reading end fails its own reads. A closed writing end gives the end of input, with
    // no bytes before it because the failed write took its offer back.
    if (closeReader) {
      char c;
      EXPECT_FALSE(p.read->read(&c, 1));
    } else {
      EXPECT_EQ(readAll(*p.read), "");
    }
  }
}

TEST(MemoryPipe, DroppingTheWriterEndsTheReader) {
  auto p = makeMemoryPipe();
  // The lambda holds the only reference to the writer, so reset() destroys it, and the destructor
  // closes the pipe.
  std::thread writer([w = std::move(p.write)]() mutable {
    EXPECT_TRUE(w->write("last words"));
    w.reset();
  });
  EXPECT_EQ(readAll(*p.read), "last words");
  writer.join();
}

}  // namespace
