#include "parser/time_parser.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/civil_time.h"
#include "common/utf8.h"
#include "internal.h"
#include "pattern.h"

namespace quarn::parser {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;
constexpr int64_t kMinute = 60;
// An offset is a nanosecond count in int64, so these are the largest amounts.
constexpr int64_t kMaxOffsetMinutes = std::numeric_limits<int64_t>::max() / 1'000'000'000 / kMinute;
// INT64_MAX nanoseconds hold 9223372036 whole seconds, which makes the limits 153722867 minutes
// and 2562047 hours.
constexpr int64_t kMaxOffsetHours = std::numeric_limits<int64_t>::max() / 1'000'000'000 / kHour;
// The last day a calendar date can name.
constexpr int64_t kLastDay = civil::DaysFromCivil(32767, 12, 31);
// One second before the day after kLastDay begins, so 23:59:59 on that day is still allowed.
constexpr int64_t kLastSecond = (kLastDay + 1) * kDay - 1;

constexpr std::string_view kLongMessage =
    "\n\nSupported formats:\n"
    "  - ISO 8601: 2025-11-12T19:30:00Z\n"
    "  - Relative: in 5 minutes, in 2 hours, in 3 days\n"
    "  - Tomorrow: tomorrow at 9am, tomorrow at 14:30\n"
    "  - Next day: next monday at 3pm, next friday at 10:00\n"
    "  - Now: now";

int64_t unixSeconds(Instant now) {
  return now.seconds.time_since_epoch().count();
}

std::string formatTimestamp(int64_t secs) { return civil::FormatDateTime(secs, 'T') + 'Z'; }

std::unexpected<Error> outOfRange(std::string_view l) {
  return Fail("time out of range: " + std::string(l));
}

// `day` at hour:minute, letting large hours roll into the following days.
Result<std::string> atClock(int64_t dn, const TimeOfDay& tod, std::string_view l) {
  const int64_t base = dn * kDay + tod.minute * kMinute;
  // Dividing the remaining seconds avoids overflow in hour * kHour, as the hour may be close to
  // INT64_MAX. An hour of 25 passes and lands at 01:00 on the following day.
  if (tod.hour > (kLastSecond - base) / kHour) return outOfRange(l);
  return formatTimestamp(base + tod.hour * kHour);
}

// Hand-reads the absolute date-time forms.
class AbsoluteReader {
 public:
  // Borrows the text, which must outlive the reader. The cursor i_ only moves forward and read()
  // does not reset it, so a reader serves for one call. A helper that fails may have consumed
  // characters; that is harmless because read() then gives up.
  explicit AbsoluteReader(std::string_view s) : s_(s) {}

  // Seconds since the epoch in UTC, if the whole text is one of the forms.
  std::optional<int64_t> read() {
    int y, mo, d;
    if (!fixed(4, y) || !lit('-') || !fixed(2, mo) || !lit('-') || !fixed(2, d)) return {};
    if (mo < 1 || mo > 12 || d < 1) return {};
    // The month is checked first, so DaysInMonth gets a value from 1 to 12. 2025-02-29 is refused
    // here.
    if (static_cast<unsigned>(d) > civil::DaysInMonth(y, static_cast<unsigned>(mo))) return {};

    const bool withT = lit('T');
    // Without a T, one or more spaces must part the date from the time.
    if (!withT) {
      size_t spaces = 0;
      while (lit(' ')) ++spaces;
      if (spaces == 0) return {};
    }
    int h, mi, sec = 0;
    // The hour may have one digit, as in 9:30, but minutes and seconds need two.
    if (!hour(h) || !lit(':') || !fixed(2, mi) || h > 23 || mi > 59) return {};
    int64_t offset = 0;
    if (lit(':')) {
      if (!fixed(2, sec) || sec > 59) return {};
      fraction();
      // The form with spaces takes no zone and is read as UTC. Without seconds, neither form may
      // carry a zone, so a trailing Z is left over and fails the end check below.
      if (withT && !zone(offset)) return {};  // form 1 needs a zone
    }
    if (i_ != s_.size()) return {};
    // Subtracting the offset turns local time into UTC: 19:30:00+02:00 has an offset of 7200 and
    // gives 17:30:00.
    return civil::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDay + h * kHour +
           mi * kMinute + sec - offset;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool lit(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  bool digit() const { return i_ < s_.size() && ascii::IsDigit(s_[i_]); }
  bool fixed(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (!digit()) return false;
      out = out * 10 + (s_[i_++] - '0');
    }
    return true;
  }
  bool hour(int& out) {
    if (!fixed(1, out)) return false;
    if (digit()) out = out * 10 + (s_[i_++] - '0');
    return true;
  }
  // "Z", or "+hh:mm" / "-hh:mm" as seconds east of UTC.
  bool zone(int64_t& offset) {
    if (lit('Z')) return true;
    if (!at('+') && !at('-')) return false;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    const int64_t sign = s_[i_++] == '-' ? -1 : 1;
    int oh, om;
    if (!fixed(2, oh) || !lit(':') || !fixed(2, om) || oh > 23 || om > 59) return false;
    offset = sign * (oh * kHour + om * kMinute);
    return true;
  }
  void fraction() {
    // A point or comma with no digit after it is left unread, which makes the whole text fail.
    // Digits that do follow are skipped, so 19:30:00.75Z means 19:30:00.
    if ((at('.') || at(',')) && i_ + 1 < s_.size() && ascii::IsDigit(s_[i_ + 1])) {
      ++i_;
      while (digit()) ++i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Result<TimeOfDay> parseTimeOfDay(std::string_view input) {
  const std::string s = utf8::ToLower(utf8::TrimSpace(input));
  static constexpr std::array<std::pair<std::string_view, TimeOfDay>, 4> kWords{{
      {"12am", {0, 0}},
      {"12pm", {12, 0}},
      {"noon", {12, 0}},
      {"midnight", {0, 0}},
  }};
  for (const auto& [word, tod] : kWords) {
    if (s == word) return tod;
  }

  static const RE2 ampm(R"(^(\d+)(am|pm)$)", patternOptions());
  static const RE2 clock(R"(^(\d+):(\d+)$)", patternOptions());
  re2::StringPiece a, b;
  if (RE2::PartialMatch(s, ampm, &a, &b)) {
    int64_t h = readDigits(a);
    // No calendar or cron meaning survives this size, and "pm" would overflow.
    if (h > std::numeric_limits<int64_t>::max() - 12) return Fail("invalid time: " + s);
    // 3pm becomes 15 and 12pm stays 12, while 12am becomes 0.
    if (b == "pm" && h != 12) h += 12;
    if (b == "am" && h == 12) h = 0;
    return TimeOfDay{h, 0};
  }
  if (RE2::PartialMatch(s, clock, &a, &b)) {
    const int64_t h = readDigits(a);
    const int64_t m = readDigits(b);
    // Digit counts are free here, so 9:5 is five past nine. Saturated numbers fall outside these
    // limits.
    if (h > 23 || m > 59) return Fail("invalid time: " + s);
    return TimeOfDay{h, m};
  }
  return Fail("unable to parse time of day: " + s);
}

int parseWeekday(std::string_view day) {
  static constexpr std::array<std::pair<std::string_view, int>, 7> kDays{{
      {"sunday", 0},
      {"monday", 1},
      {"tuesday", 2},
      {"wednesday", 3},
      {"thursday", 4},
      {"friday", 5},
      {"saturday", 6},
  }};
  const std::string d = utf8::ToLower(day);
  for (const auto& [name, number] : kDays) {
    if (d == name) return number;
  }
  // parseNextDay does not reach this fallback, as its pattern admits just the seven names.
  return 1;
}

Result<std::string> parseRelativeTime(std::string_view l, Instant now) {
  static const RE2 re(R"(^in (\d+)\s*(minute|minutes|min|hour|hours|hr|hrs|h|day|days|d)s?$)",
                      patternOptions());
  re2::StringPiece num, unitCap;
  if (!RE2::PartialMatch(l, re, &num, &unitCap)) {
    return Fail("invalid relative time format: " + std::string(l));
  }
  const int64_t value = readDigits(num);
  const std::string_view unit = unitCap;
  const int64_t base = unixSeconds(now);
  // The pattern allows a plural s after the captured unit, so a prefix test covers "min", "minute"
  // and "minutes" alike. What is neither minutes nor hours can only be days.
  if (unit.starts_with("min")) {
    if (value > kMaxOffsetMinutes) return outOfRange(l);
    return formatTimestamp(base + value * kMinute);
  }
  if (unit.starts_with("h")) {
    if (value > kMaxOffsetHours) return outOfRange(l);
    return formatTimestamp(base + value * kHour);
  }
  const int64_t dn = civil::FloorDiv(base, kDay);
  // Days are limited by the calendar's last day instead of the nanosecond range, which also keeps
  // value * kDay small. The time of day is kept.
  if (value > kLastDay - dn) return outOfRange(l);
  return formatTimestamp(base + value * kDay);
}

Result<std::string> parseTomorrow(std::string_view l, Instant now) {
  const int64_t dn = civil::FloorDiv(unixSeconds(now), kDay) + 1;
  // A bare "tomorrow" means 09:00 UTC.
  if (l == "tomorrow") return atClock(dn, TimeOfDay{9, 0}, l);
  const size_t atIndex = l.find(" at ");
  if (atIndex == std::string_view::npos) return Fail("expected 'at' in: " + std::string(l));
  // Skips the four characters of " at ".
  auto tod = parseTimeOfDay(utf8::TrimSpace(l.substr(atIndex + 4)));
  if (!tod) return std::unexpected(tod.error());
  return atClock(dn, *tod, l);
}

Result<std::string> parseNextDay(std::string_view l, Instant now) {
  static const RE2 re(
      R"(^next\s+(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\s+at\s+(.+)$)",
      patternOptions());
  re2::StringPiece dayName, timeStr;
  if (!RE2::PartialMatch(l, re, &dayName, &timeStr)) {
    return Fail("expected format 'next DAY at TIME': " + std::string(l));
  }
  const int targetWeekday = parseWeekday(dayName);
  const int64_t today = civil::FloorDiv(unixSeconds(now), kDay);
  const int current = civil::Weekday(today);
  int daysUntil = targetWeekday - current;
  // The result is 1 to 7 days, so naming today's weekday means a week from now. On a Wednesday
  // (3), "next monday" (1) gives -2 + 7 = 5. Both numbers must count from Sunday as 0.
  if (daysUntil <= 0) daysUntil += 7;
  auto tod = parseTimeOfDay(timeStr);
  if (!tod) return std::unexpected(tod.error());
  return atClock(today + daysUntil, *tod, l);
}

Result<std::string> ParseTime(std::string_view input, Instant now) {
  const std::string_view t = utf8::TrimSpace(input);
  // Must run before the lower-casing, because the reader accepts only a capital T and Z.
  if (auto secs = AbsoluteReader(t).read()) return formatTimestamp(*secs);

  const std::string l = utf8::ToLower(t);
  if (l.starts_with("in ")) return parseRelativeTime(l, now);
  if (l.starts_with("tomorrow")) return parseTomorrow(l, now);
  if (l.starts_with("next ")) return parseNextDay(l, now);
  if (l == "now") return formatTimestamp(unixSeconds(now));
  return Fail("unable to parse time: " + l + std::string(kLongMessage));
}

}  // namespace quarn::parser
