/*
 * Compares sha256Hex with fixed digests; a failed call ends the test, while a wrong digest lets
 * the remaining cases run.
 */
#include "halvo/base/digest.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(Digest, Sha256OfBytesIsLowerCaseHex) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  // The explicit length 2 keeps both bytes: built from the bare literal, the string would end at
  // its leading NUL.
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

}  // namespace
}  // namespace halvo
