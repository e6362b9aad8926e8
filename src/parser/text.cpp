#include <cstdint>
#include <limits>

#include "internal.h"

namespace quarn::parser {

int64_t readDigits(std::string_view digits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Tested before the multiplication, so v * 10 + d cannot overflow.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace quarn::parser
