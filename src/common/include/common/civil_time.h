// Proleptic Gregorian calendar arithmetic on day and second counts since
// 1970-01-01 (UTC or a wall clock alike), and the date-time texts built from
// them. Counts are 64-bit, so no year the program meets is out of range.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarn::civil {

// A reading of the UTC clock: whole seconds since 1970 and the fraction
// apart. Nanoseconds in 64 bits end in 2262; seconds outlast every year
// the calendar below handles.
struct Instant {
  std::chrono::sys_seconds seconds{};
  std::chrono::nanoseconds fraction{};  // 0 up to a second

  constexpr Instant() = default;
  constexpr Instant(std::chrono::sys_seconds s, std::chrono::nanoseconds f) : seconds(s), fraction(f) {}
  // Any time point of the standard clock, however fine its unit.
  template <class Duration>
  constexpr Instant(std::chrono::sys_time<Duration> t)
      : seconds(std::chrono::floor<std::chrono::seconds>(t)), fraction(t - seconds) {}
};

// The system's clock now, read without passing through a count that wraps.
Instant Now();

struct Date {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

struct DateTime {
  Date date;
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59
};

// Rounds towards negative infinity, so times before 1970 fall on their day.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The number of the day y-m-d, 0 being 1970-01-01. The day is not checked
// against the month's length.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);                // 0..399
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // 0..365
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // 0..146096
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr Date CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const auto doe = static_cast<unsigned>(days - era * 146097);                // 0..146096
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365
  const unsigned mp = (5 * doy + 2) / 153;                                     // 0..11
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned DaysInMonth(int64_t y, unsigned m) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// 0 Sunday .. 6 Saturday.
constexpr int Weekday(int64_t days) { return static_cast<int>(days - FloorDiv(days + 4, 7) * 7 + 4); }

constexpr DateTime FromSeconds(int64_t secs) {
  const int64_t dn = FloorDiv(secs, 86400);
  const auto sod = static_cast<int>(secs - dn * 86400);
  return DateTime{CivilFromDays(dn), sod / 3600, sod / 60 % 60, sod % 60};
}

// "YYYY-MM-DD", `sep`, "hh:mm:ss". A year has at least four digits, and a
// year before 1 BC a leading "-".
void AppendDateTime(std::string& out, const DateTime& t, char sep);
std::string FormatDateTime(int64_t secs, char sep);

// "." and `value` as exactly `digits` digits; with `trimZeros` its trailing
// zeros are left out (and nothing at all is written for 0).
void AppendFraction(std::string& out, uint64_t value, int digits, bool trimZeros);

// "Z" for UTC, otherwise "+hh:mm" or "-hh:mm" for a number of seconds east.
void AppendZone(std::string& out, int64_t offsetSeconds);

}  // namespace quarn::civil
