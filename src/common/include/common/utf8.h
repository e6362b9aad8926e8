// Strict UTF-8 decoding and encoding (shortest forms only, no surrogates,
// nothing above U+10FFFF), and the Unicode rules the program applies to user
// text: simple case mappings, white space, trimming and splitting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at `pos` and its byte length. A byte that does not start a
// complete, shortest-form, non-surrogate sequence gives kInvalid, length 1.
inline char32_t Decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char c = p[0];
  length = 1;
  if (c < 0x80) return c;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (left <= need || p[1] < lo || p[1] > hi) return kInvalid;
  for (std::size_t k = 1; k <= need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  length = need + 1;
  return cp;
}

// The length of the valid sequence at `pos`, or 0 when the byte there starts
// none (so callers replace just that byte and look again at the next): what
// Decode reads, without the code point, as text readers ask it for every
// character past ASCII.
inline std::size_t ValidLength(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  auto follows = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  if (c < 0xE0) return left >= 2 && follows(1) ? 2 : 0;
  // The second byte's range rules out overlong forms (E0, F0), surrogates
  // (ED) and what lies past U+10FFFF (F4).
  if (c < 0xF0) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= lo && p[1] <= hi && follows(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= lo && p[1] <= hi && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

inline void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The simple Unicode lower-case and upper-case mappings of one code point.
char32_t LowerOf(char32_t cp);
char32_t UpperOf(char32_t cp);
// `text` with every code point mapped; invalid bytes are kept as they are.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// Unicode white space: ASCII space and \t \n \v \f \r, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool IsSpace(char32_t cp) {
  switch (cp) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// `text` without leading and trailing white space; bytes that are not UTF-8
// are not white space.
std::string_view TrimSpace(std::string_view text);
// Splits at runs of white space; no empty fields.
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace quarn::utf8
