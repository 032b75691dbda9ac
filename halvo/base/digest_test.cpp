/*
 * Holds the two digest functions to fixed values and to each other. The in-memory digest is pinned
 * to known answers first; the file digest is then compared with the in-memory one for the same
 * bytes, so the large input needs no digest written out. Failures are checked by their whole text.
 */
#include "halvo/base/digest.hpp"

#include <gtest/gtest.h>

#include "halvo/base/files.hpp"
#include "halvo/testing/worker_process.hpp"

namespace halvo {
namespace {

TEST(Digest, Sha256OfBytesIsLowerCaseHex) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  // The explicit length 2 keeps the leading zero byte, at which a plain literal would end.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) {
    auto got = sha256Hex(c.bytes);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Digest, FileDigestIsTheDigestOfItsWholeContent) {
  halvo::testing::TempDir dir;
  // Larger than one chunk, so the pieces must join up.
  std::string content;
  // The numbers run on without repeating, so a chunk lost, doubled or out of order changes the
  // digest.
  for (int i = 0; content.size() < 300 * 1024; i++) content += std::to_string(i) + ",";
  for (const std::string& bytes : {std::string(), std::string("abc"), content}) {
    std::string path = dir.path() + "/f";
    ASSERT_TRUE(writeFile(path, bytes, 0644));
    auto got = sha256HexOfFile(path);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, *sha256Hex(bytes)) << bytes.size() << " bytes";
  }
}

TEST(Digest, FileDigestFailureNamesTheCallAndPath) {
  halvo::testing::TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  // A folder opens for reading without complaint and fails only at the first read, so the second
  // case reaches the read failure.
  const Case cases[] = {
      {dir.path() + "/missing", "open " + dir.path() + "/missing: no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto got = sha256HexOfFile(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace halvo
