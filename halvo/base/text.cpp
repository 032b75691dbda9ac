/*
 * Text helpers for showing, shortening and comparing strings that may hold invalid UTF-8.
 * decodeRune is the shared base: quotedText walks the text with it and escapes what printable
 * rejects, and partNumber uses it to look at the character after a part's digits. compareVersions
 * splits both versions into numbers through versionNumbers and compares them place by place.
 * Nothing here keeps state, and trimSpace and cutText return views into their argument, so the
 * text behind it must outlive the result.
 */
#include "halvo/base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace halvo {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or
// a length of 0 for an invalid sequence (the byte is then escaped on its own).
std::pair<char32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t cp;
  // The smallest code point that needs this length. A smaller result is an overlong form and is
  // refused: C0 80 decodes to 0, which is below 0x80.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  // Checked before the loop, which would otherwise read past the end when the text stops inside a
  // sequence.
  if (i + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Whether the code point is printed as it is: letters, marks, numbers,
// punctuation and symbols. This keeps to the ranges that matter in practice:
// controls, spaces other than U+0020, format characters, separators, private
// use and non-characters are escaped.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  struct Range {
    char32_t lo, hi;
  };
  // Both ends of a range are included. The range from 0xD800 covers the surrogates and the private
  // use area after them.
  static constexpr Range kHidden[] = {
      {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680},
      {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},
      {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF},
      {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const auto& g : kHidden)
    if (r >= g.lo && r <= g.hi) return false;
  // The mask ignores the lowest bit and the plane number, so 0x1FFFE and 0x1FFFF both match.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // the non-characters at the end of each plane
  return true;
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Goes from the highest digit to the lowest, so short values get leading zeros: 0xAD with 4
  // digits gives 00ad.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Whether a code point beyond ASCII is a number of Unicode 14 (the categories
// Nd, Nl and No: other scripts' digits, Roman numerals, fractions and the
// like), the version the Qt side's QChar::isNumber follows.
bool otherNumeral(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  // Must stay sorted and free of overlaps, because the lookup below is a binary search that tests
  // a single range.
  static constexpr Range kNumbers[] = {
      {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9}, {0x966, 0x96F},
      {0x9E6, 0x9EF}, {0x9F4, 0x9F9}, {0xA66, 0xA6F}, {0xAE6, 0xAEF}, {0xB66, 0xB6F}, {0xB72, 0xB77},
      {0xBE6, 0xBF2}, {0xC66, 0xC6F}, {0xC78, 0xC7E}, {0xCE6, 0xCEF}, {0xD58, 0xD5E}, {0xD66, 0xD78},
      {0xDE6, 0xDEF}, {0xE50, 0xE59}, {0xED0, 0xED9}, {0xF20, 0xF33}, {0x1040, 0x1049}, {0x1090, 0x1099},
      {0x1369, 0x137C}, {0x16EE, 0x16F0}, {0x17E0, 0x17E9}, {0x17F0, 0x17F9}, {0x1810, 0x1819},
      {0x1946, 0x194F}, {0x19D0, 0x19DA}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99}, {0x1B50, 0x1B59},
      {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49}, {0x1C50, 0x1C59}, {0x2070, 0x2070}, {0x2074, 0x2079},
      {0x2080, 0x2089}, {0x2150, 0x2182}, {0x2185, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF},
      {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3007, 0x3007}, {0x3021, 0x3029}, {0x3038, 0x303A},
      {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F}, {0x3280, 0x3289},
      {0x32B1, 0x32BF}, {0xA620, 0xA629}, {0xA6E6, 0xA6EF}, {0xA830, 0xA835}, {0xA8D0, 0xA8D9},
      {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59}, {0xABF0, 0xABF9},
      {0xFF10, 0xFF19}, {0x10107, 0x10133}, {0x10140, 0x10178}, {0x1018A, 0x1018B}, {0x102E1, 0x102FB},
      {0x10320, 0x10323}, {0x10341, 0x10341}, {0x1034A, 0x1034A}, {0x103D1, 0x103D5}, {0x104A0, 0x104A9},
      {0x10858, 0x1085F}, {0x10879, 0x1087F}, {0x108A7, 0x108AF}, {0x108FB, 0x108FF}, {0x10916, 0x1091B},
      {0x109BC, 0x109BD}, {0x109C0, 0x109CF}, {0x109D2, 0x109FF}, {0x10A40, 0x10A48}, {0x10A7D, 0x10A7E},
      {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF}, {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F}, {0x10BA9, 0x10BAF},
      {0x10CFA, 0x10CFF}, {0x10D30, 0x10D39}, {0x10E60, 0x10E7E}, {0x10F1D, 0x10F26}, {0x10F51, 0x10F54},
      {0x10FC5, 0x10FCB}, {0x11052, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9},
      {0x111E1, 0x111F4}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659},
      {0x116C0, 0x116C9}, {0x11730, 0x1173B}, {0x118E0, 0x118F2}, {0x11950, 0x11959}, {0x11C50, 0x11C6C},
      {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11FC0, 0x11FD4}, {0x12400, 0x1246E}, {0x16A60, 0x16A69},
      {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x16B5B, 0x16B61}, {0x16E80, 0x16E96}, {0x1D2E0, 0x1D2F3},
      {0x1D360, 0x1D378}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9}, {0x1E8C7, 0x1E8CF},
      {0x1E950, 0x1E959}, {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4}, {0x1ED01, 0x1ED2D},
      {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C}, {0x1FBF0, 0x1FBF9},
  };
  // Finds the first range that starts after r, so only the one before it can hold r. For 0xBA that
  // is {0xB9, 0xB9}, whose end is too low. Below 0xB2 there is no range before it, which the test
  // against begin catches before std::prev is used.
  auto it = std::upper_bound(std::begin(kNumbers), std::end(kNumbers), r,
                             [](char32_t v, const Range& g) { return v < g.lo; });
  return it != std::begin(kNumbers) && r <= std::prev(it)->hi;
}

// One part of a version as a number (see compareVersions).
std::int64_t partNumber(std::string_view part) {
  std::size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') digits++;
  // Text after the digits is ignored, so "12rc3" counts as 12. But a numeral of another script
  // right after them makes the whole part 0, as in "1²". An invalid sequence there is treated like
  // ordinary text.
  if (digits < part.size()) {
    auto [r, len] = decodeRune(part, digits);
    if (len > 0 && otherNumeral(r)) return 0;
  }
  std::int64_t n = 0;
  auto [end, err] = std::from_chars(part.data(), part.data() + digits, n);
  // Without leading digits from_chars gets an empty range and fails, and digits too large for 64
  // bits fail as well; both count as 0.
  return err == std::errc() && end == part.data() + digits ? n : 0;
}

std::vector<std::int64_t> versionNumbers(std::string_view version) {
  std::vector<std::int64_t> numbers;
  while (!version.empty()) {
    std::size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    // Empty parts take no place in the list: "1..2" gives 1 and 2, just as "1.2" does. A part
    // without digits does take one, as 0.
    if (!part.empty()) numbers.push_back(partNumber(part));
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return numbers;
}

}  // namespace

std::string quotedText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto [r, len] = decodeRune(s, i);
    // Only one byte is consumed, so decoding resumes at the very next one and a valid character
    // after a broken byte is still shown.
    if (len == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i++;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(r)) {
          // Copies the original bytes, so the character needs no encoding again.
          out.append(s.substr(i, len));
        } else if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto b = s.find_first_not_of(kWhiteSpace);
  // Nothing but white space, or an empty text. Past this point a last character is sure to exist,
  // so e needs no such check.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kWhiteSpace);
  return s.substr(b, e - b + 1);
}

std::string lastLine(std::string_view text) {
  // Trimmed before the search, so that white space at the end of the text is not taken for its
  // last line. The second trim below removes what surrounds the line itself.
  text = trimSpace(text);
  auto nl = text.rfind('\n');
  if (nl != std::string_view::npos) text = text.substr(nl + 1);
  std::string line(trimSpace(text));
  // An empty line stays empty instead of becoming a lone full stop.
  if (!line.empty() && line.back() != '.') line += '.';
  return line;
}

std::string_view cutText(std::string_view s, std::size_t characters) {
  // A character starts at every byte that does not continue one (10xxxxxx).
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // True at the first character beyond the limit, so the cut falls between characters. With
    // "aéb" and 2, characters start at bytes 0, 1 and 3, and the first 3 bytes are returned. A
    // text within the limit comes back whole.
    if (seen++ == characters) return s.substr(0, i);
  }
  return s;
}

std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
  const std::vector<std::int64_t> x = versionNumbers(a);
  const std::vector<std::int64_t> y = versionNumbers(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); i++) {
    // Missing places count as 0, so "1.2" equals "1.2.0", while "1.10" comes after "1.9" because
    // 10 is greater than 9. Equal therefore does not mean that the texts are the same.
    std::int64_t p = i < x.size() ? x[i] : 0;
    std::int64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p <=> q;
  }
  return std::strong_ordering::equal;
}

}  // namespace halvo
