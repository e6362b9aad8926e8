// UTF-8 validation shared by the JSON encoder and the decoder's repair pass.
// Not for use outside src/client.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::client {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// byte there does not start one (overlong forms, surrogates and code points
// above U+10FFFF are not well formed). Callers replace just that one byte
// and look again at the next, so a broken sequence costs one U+FFFD per byte.
inline std::size_t utf8SeqLen(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  const std::size_t n = s.size();
  const unsigned c = at(i);
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < n && at(k) >= lo && at(k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace quarn::client
