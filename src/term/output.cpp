/*
 * Writes the handlers' small output forms to the console and shortens text. Labels go out as
 * given, while values pass through WriteOutsideText.
 */
#include "term/output.h"

#include <algorithm>

#include "common/civil_time.h"
#include "term/visible.h"

namespace quarn::term {

std::string_view truncateInPlace(std::span<char> s, std::size_t maxLen) {
  constexpr std::string_view kEllipsis = "...";
  if (s.size() <= maxLen) return {s.data(), s.size()};
  // 15 bytes with maxLen 10 keep 7 and add three dots. Below 3 nothing is kept, and the tail is
  // capped at the span's size so the copy stays inside it.
  const std::size_t keep = maxLen >= kEllipsis.size() ? maxLen - kEllipsis.size() : 0;
  const std::size_t tail = std::min(kEllipsis.size(), s.size() - keep);
  std::copy_n(kEllipsis.data(), tail, s.data() + keep);
  return {s.data(), keep + tail};
}

void DetailLine(Console& console, std::string_view labelWithPadding, std::string_view value) {
  console.out << labelWithPadding;
  WriteOutsideText(console, value);
  console.out << '\n';
}

void DetailBlock(Console& console, std::initializer_list<DetailField> fields) {
  for (const auto& f : fields) DetailLine(console, f.labelWithPadding, f.value);
}

void EmptyListLine(Console& console, std::string_view text) {
  console.out << text << '\n';
}

std::string DisplayTimestamp(std::chrono::local_seconds wallClock) {
  return civil::FormatDateTime(wallClock.time_since_epoch().count(), ' ');
}

}  // namespace quarn::term
