#include "term/output.h"

#include "common/civil_time.h"
#include "term/visible.h"

namespace quarn::term {

void truncateInPlace(std::string& s, std::size_t maxLen) {
  if (s.size() <= maxLen) return;
  constexpr std::string_view kEllipsis = "...";
  s.replace(maxLen >= kEllipsis.size() ? maxLen - kEllipsis.size() : 0, std::string::npos, kEllipsis);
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
