#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "parser/internal.h"

namespace quarn::parser {
namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  int32_t stride;
  int32_t delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "parser/lower_table.inc"
};

struct Decoded {
  char32_t cp;
  size_t len;  // 0: the byte at this position is not valid UTF-8
};

Decoded decodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() - i < len) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t lowerOf(char32_t cp) {
  const auto* it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                    [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& r = *std::prev(it);
  if (cp > r.last || (cp - r.first) % static_cast<char32_t>(r.stride) != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

// Byte range [begin, end) of each white-space-delimited field, in order.
template <class F>
void forEachField(std::string_view s, F&& f) {
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    const Decoded d = decodeAt(s, i);
    const size_t len = d.len == 0 ? 1 : d.len;
    const bool space = d.len != 0 && isSpace(d.cp);
    if (space && start != std::string_view::npos) {
      f(start, i);
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) f(start, s.size());
}

}  // namespace

bool isSpace(char32_t cp) {
  switch (cp) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      ++i;
      continue;
    }
    const Decoded d = decodeAt(text, i);
    if (d.len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    appendUtf8(out, lowerOf(d.cp));
    i += d.len;
  }
  return out;
}

std::string_view trimSpace(std::string_view text) {
  size_t first = text.size();
  size_t last = text.size();
  forEachField(text, [&](size_t b, size_t e) {
    if (first == text.size()) first = b;
    last = e;
  });
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, last - first);
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> out;
  forEachField(text, [&](size_t b, size_t e) { out.push_back(text.substr(b, e - b)); });
  return out;
}

int64_t readDigits(std::string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace quarn::parser
