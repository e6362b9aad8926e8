// Sorted, non-overlapping code point ranges generated from Unicode 13.0 data
// (width_tables.cpp, written by tools/gen_width_tables.py).
#pragma once

#include <cstddef>

namespace quarn::term::tables {

struct Range {
  char32_t first;
  char32_t last;
};

extern const Range kCombining[];  // combining marks shown on the previous character
extern const std::size_t kCombiningSize;
extern const Range kAmbiguous[];  // East Asian Width A, private use included
extern const std::size_t kAmbiguousSize;
extern const Range kWide[];       // East Asian Width W and F
extern const std::size_t kWideSize;

}  // namespace quarn::term::tables
