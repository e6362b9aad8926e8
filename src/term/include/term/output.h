// The small output forms of the handlers: detail lines, empty-list lines,
// shortened messages and the "Created At" timestamp.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "term/console.h"

namespace quarn::term {

// `s` itself when it has at most maxLen bytes, otherwise its first maxLen - 3
// bytes (even mid-character) and "...", cut in place over the bytes of `s`
// (maxLen at least 3, so the cut is never longer): a view of them, no
// allocation.
[[nodiscard]] std::string_view truncateInPlace(std::span<char> s, std::size_t maxLen);

// One line of a detail block: the label with its padding, the value exactly
// as received (control characters made visible on a terminal), LF.
void DetailLine(Console& console, std::string_view labelWithPadding, std::string_view value);

// A whole detail block, one DetailLine per field in order.
struct DetailField {
  std::string_view labelWithPadding;
  std::string_view value;
};
void DetailBlock(Console& console, std::initializer_list<DetailField> fields);

// The text of a list command that got no records, and LF.
void EmptyListLine(Console& console, std::string_view text);

// "YYYY-MM-DD hh:mm:ss" of a wall-clock time; fractions are dropped.
std::string DisplayTimestamp(std::chrono::local_seconds wallClock);

}  // namespace quarn::term
