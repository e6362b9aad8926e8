/*
 * Makes user input visible inside messages. Quote and QuoteChar pass code points to appendEscaped,
 * which tries in turn a backslash before the quote or backslash, the character as it is, a short
 * escape and a hex escape. Quote itself handles bytes that are not valid UTF-8, as they have no
 * code point. QuoteList puts an element raw between back quotes where canBackquote allows it and
 * otherwise falls back to Quote.
 */
#include "common/quote.h"

#include <cstdint>

#include "common/utf8.h"

namespace quarn {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The code point at s[i] and its length, or -1 and 1 for a byte that starts
// no valid sequence.
std::pair<int32_t, size_t> decode(std::string_view s, size_t i) {
  size_t len;
  const char32_t cp = utf8::Decode(s, i, len);
  return {cp == utf8::kInvalid ? -1 : static_cast<int32_t>(cp), len};
}

// Both ends belong to the range.
struct Range {
  int32_t lo, hi;
};

// Code points shown escaped: controls, spaces other than U+0020, line and
// paragraph separators, format characters, private use and non-characters.
constexpr Range kUnprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool printable(int32_t cp) {
  for (const auto& r : kUnprintable) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

// Writes exactly `digits` digits, highest first, and drops higher bits of v, so the caller must
// pick a width that fits.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void appendEscaped(std::string& out, int32_t cp, char quote) {
  // Has to precede the printable test, which would let the closing quote through raw and end the
  // quoted text early.
  if (cp == quote || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (printable(cp)) {
    utf8::Encode(static_cast<char32_t>(cp), out);
    return;
  }
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (cp < ' ' || cp == 0x7F) {
    out += "\\x";
    appendHex(out, static_cast<uint32_t>(cp), 2);
  } else if (cp < 0x10000) {
    out += "\\u";
    appendHex(out, static_cast<uint32_t>(cp), 4);
  } else {
    out += "\\U";
    appendHex(out, static_cast<uint32_t>(cp), 8);
  }
}

// Nothing can be escaped between back quotes, so one unsuitable character rules out the whole
// text. Tab is allowed, and so is an empty text.
bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decode(s, i);
    if (cp < 0 || cp == 0xFEFF) return false;
    if ((cp < ' ' && cp != '\t') || cp == '`' || cp == 0x7F) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decode(s, i);
    if (cp < 0) {
      out += "\\x";
      // `len` is 1 here, so just this byte is shown and decoding resumes at the next.
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      appendEscaped(out, cp, '"');
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string QuoteChar(unsigned char c) {
  std::string out = "'";
  appendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string QuoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    if (canBackquote(items[i])) {
      out.append("`").append(items[i]).append("`");
    } else {
      out += Quote(items[i]);
    }
  }
  out += ']';
  return out;
}

}  // namespace quarn
