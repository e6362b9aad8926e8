#include "common/json_writer.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.h"

namespace quarn::json {
namespace {

template <std::size_t N>
char* put(char* w, const char (&literal)[N]) {
  std::memcpy(w, literal, N - 1);
  return w + N - 1;
}

enum : unsigned char { kPlain, kEscape, kHigh };

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t[c] = kHigh;
    } else if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      t[c] = kEscape;
    }
  }
  return t;
}();

char* putEscape(char* w, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"': return put(w, "\\\"");
    case '\\': return put(w, "\\\\");
    case '\b': return put(w, "\\b");
    case '\f': return put(w, "\\f");
    case '\n': return put(w, "\\n");
    case '\r': return put(w, "\\r");
    case '\t': return put(w, "\\t");
    default:
      w = put(w, "\\u00");
      *w++ = hex[c >> 4];
      *w++ = hex[c & 0xF];
      return w;
  }
}

}  // namespace

char* PutJSONString(char* w, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  *w++ = '"';
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while none needs a look of its own: signed,
    // every byte from 0x80 up is below 0x20 too.
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
      // The room left holds six bytes for each byte of input left.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const int mask = _mm_movemask_epi8(special);
      if (mask == 0) {
        p += 16;
        w += 16;
        continue;
      }
      const int plain = __builtin_ctz(static_cast<unsigned>(mask));
      p += plain;
      w += plain;
      break;
    }
#endif
    while (p < end && kClass[*p] == kPlain) *w++ = static_cast<char>(*p++);
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      w = putEscape(w, c);
      ++p;
      continue;
    }
    const std::size_t len = utf8::ValidLength(s, static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(s.data())));
    if (len == 0) {
      w = put(w, "\\ufffd");
      ++p;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON text.
    if (len == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8) {
      w = p[2] == 0xA8 ? put(w, "\\u2028") : put(w, "\\u2029");
      p += 3;
      continue;
    }
    std::memcpy(w, p, len);
    w += len;
    p += len;
  }
  *w++ = '"';
  return w;
}


void AppendJSONString(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + JSONStringRoom(s),
                           [&](char* p, std::size_t) { return static_cast<std::size_t>(PutJSONString(p + at, s) - p); });
}

}  // namespace quarn::json
