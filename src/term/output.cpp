#include "term/output.h"

#include <algorithm>
#include <cstdio>

namespace quarn::term {

void truncateInPlace(std::string& s, std::size_t maxLen) {
  if (s.size() <= maxLen) return;
  constexpr std::string_view kEllipsis = "...";
  s.replace(maxLen >= kEllipsis.size() ? maxLen - kEllipsis.size() : 0, std::string::npos, kEllipsis);
}

std::string truncate(std::string_view s, std::size_t maxLen) {
  std::string out(s.substr(0, std::min(s.size(), maxLen + 1)));
  truncateInPlace(out, maxLen);
  return out;
}

void DetailLine(Console& console, std::string_view labelWithPadding, std::string_view value) {
  console.out << labelWithPadding << value << '\n';
}

void EmptyListLine(Console& console, std::string_view text) {
  console.out << text << '\n';
}

std::string DisplayTimestamp(std::chrono::local_seconds wallClock) {
  using namespace std::chrono;
  const local_days day = floor<days>(wallClock);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{wallClock - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace quarn::term
