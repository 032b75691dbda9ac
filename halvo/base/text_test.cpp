#include "halvo/base/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(Quoted, EscapesWhatCannotBePrintedAsItIs) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases = {
      {"", R"("")"},
      {"nap", R"("nap")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
      {"\xC2\x85", R"("\u0085")"},            // a C1 control
      {"\xC2\xA0", R"("\u00a0")"},            // no-break space
      {"\xC2\xAD", R"("\u00ad")"},            // soft hyphen, a format character
      {"\xE2\x80\x8B", R"("\u200b")"},        // zero-width space
      {"\xE2\x80\xA8", R"("\u2028")"},        // line separator
      {"\xEF\xBB\xBF", R"("\ufeff")"},        // byte-order mark
      {"\xEE\x80\x80", R"("\ue000")"},        // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},  // private use, beyond the first plane
      {"\xFF", R"("\xff")"},                  // invalid UTF-8, byte by byte
      {"a\xC3", R"("a\xc3")"},                // a truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},          // an overlong form
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(quotedText(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(TrimSpace, DropsWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(trimSpace("x"), "x");
}

TEST(LastLine, TrimmedAndEndingInAFullStop) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"  \n\t ", ""},
      {"one line", "one line."},
      {"ends in a stop.", "ends in a stop."},
      {"first\nsecond line  \n\n", "second line."},
      {"first.\n   last one.  ", "last one."},
      {"trailing blank line\n   \n", "trailing blank line."},
      {"windows line\r\n", "windows line."},
      {"done!", "done!."},
  };
  for (const auto& c : cases) EXPECT_EQ(lastLine(c.text), c.want) << c.text;
}

TEST(CutText, KeepsWholeCharactersUpToTheCount) {
  struct Case {
    std::string in;
    std::size_t characters;
    std::string out;
  };
  const std::string cafe = "caf\xC3\xA9";                 // é: two bytes
  const std::string sun = "\xE2\x98\x80";                // ☀: three bytes
  const std::string grin = "\xF0\x9F\x98\x80";          // 😀: four bytes
  const Case cases[] = {
      {"", 3, ""},
      {"make", 0, ""},
      {"make", 4, "make"},
      {"make -j8", 4, "make"},
      {cafe, 4, cafe},
      {cafe + "s", 4, cafe},
      {cafe, 3, "caf"},
      {sun + sun + sun, 2, sun + sun},
      {"a" + grin + "b", 2, "a" + grin},
      {"a" + grin + "b", 1, "a"},
      {"ab\xFF\xFE" "cd", 3, "ab\xFF"},  // bytes that are not UTF-8 are characters of their own
  };
  for (const auto& c : cases) EXPECT_EQ(cutText(c.in, c.characters), c.out) << quotedText(c.in) << " " << c.characters;
}

TEST(CompareVersions, ReadsTheLeadingNumberOfEachPartWithMissingPartsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  } cases[] = {
      {"1.0.0.0", "1.0.0", std::strong_ordering::equal},
      {"1.0.0.1", "1.0.0", std::strong_ordering::greater},
      {"0.9", "0.10", std::strong_ordering::less},
      {"2", "1.99", std::strong_ordering::greater},
      {"1.2-beta", "1.2", std::strong_ordering::equal},
      {"..1...2..", "1.2", std::strong_ordering::equal},
      {"", "0", std::strong_ordering::equal},
      {"1.2\xc3\xa9", "1.2", std::strong_ordering::equal},          // a letter ends the number
      {"1.2\xff", "1.2", std::strong_ordering::equal},               // so does a byte that is not UTF-8
      {"1.2\xe0\xa5\xa9", "1.0", std::strong_ordering::equal},     // a Devanagari three: no number
      {"1.2\xc2\xbd", "1.0", std::strong_ordering::equal},          // a fraction: no number
      {"1.18446744073709551616", "1.0", std::strong_ordering::equal},  // beyond 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " against " << c.b;
}

}  // namespace
}  // namespace halvo
