#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "common/utf8.h"
#include "parser/internal.h"

namespace quarn::parser {
namespace {

// Byte range [begin, end) of each white-space-delimited field, in order.
template <class F>
void forEachField(std::string_view s, F&& f) {
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    size_t len;
    const char32_t cp = utf8::Decode(s, i, len);
    const bool space = cp != utf8::kInvalid && isSpace(cp);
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

std::string toLower(std::string_view text) { return utf8::ToLower(text); }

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
