// Terminal display width of text, and the East Asian width mode.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::term {

// Setting this to a non-empty value overrides the locale: "1" turns East
// Asian mode on, anything else turns it off.
inline constexpr const char* kEastAsianVariable = "QUARN_TOLVANE_EAST_ASIAN";

// Columns one code point takes (0, 1 or 2). In East Asian mode ambiguous and
// private-use characters take two.
int RuneWidth(char32_t cp, bool eastAsian);

// Columns `text` takes: colour and erase sequences (ESC [ n;n m|K||) count
// nothing, each byte outside a valid UTF-8 sequence counts as U+FFFD, and
// code points are summed without grapheme clustering.
std::size_t DisplayWidth(std::string_view text, bool eastAsian);

// Decided once at start from the override variable, then LC_ALL, LC_CTYPE
// and LANG. `getenv` is injectable for tests.
bool DecideEastAsian(const char* (*getenv)(const char*));

}  // namespace quarn::term
