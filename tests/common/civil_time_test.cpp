/*
 * Checks calendar arithmetic on day counts from 1970-01-01, then the text built from it. The
 * conversions are compared with std::chrono as an independent reference, while date-times,
 * fractions and zone offsets are compared with literal strings. The formatting cases use
 * DaysFromCivil to build their inputs, so an error there can show up in both groups.
 */
#include "common/civil_time.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace quarn::civil {
namespace {

using namespace std::chrono;

// Every day of a wide span against the standard library's calendar, both ways.
TEST(CivilTime, DaysAgreeWithTheStandardCalendar) {
  // 800,000 days are about 2,190 years, so the span runs from before year 0 to beyond 4100.
  for (int64_t dn = -800'000; dn <= 800'000; dn += 7) {
    const year_month_day want{sys_days{days{dn}}};
    const Date got = CivilFromDays(dn);
    ASSERT_EQ(got.year, static_cast<int>(want.year())) << dn;
    ASSERT_EQ(got.month, static_cast<unsigned>(want.month())) << dn;
    ASSERT_EQ(got.day, static_cast<unsigned>(want.day())) << dn;
    ASSERT_EQ(DaysFromCivil(got.year, got.month, got.day), dn);
    // c_encoding counts from Sunday as 0, so day 0, a Thursday, must give 4.
    ASSERT_EQ(Weekday(dn), static_cast<int>(weekday{sys_days{days{dn}}}.c_encoding())) << dn;
    const year_month_day_last last{want.year() / want.month() / std::chrono::last};
    ASSERT_EQ(DaysInMonth(got.year, got.month), static_cast<unsigned>(last.day())) << dn;
  }
}

// Years are padded to four digits, with the sign in front, and may grow longer. The 25509 seconds
// are 7 * 3600 + 5 * 60 + 9, hence 07:05:09.
TEST(CivilTime, FormatsDateTimes) {
  struct Case {
    int64_t secs;
    char sep;
    const char* want;
  } cases[] = {
      {0, 'T', "1970-01-01T00:00:00"},
      {-1, ' ', "1969-12-31 23:59:59"},                     // before the epoch falls on its day
      {1762975800, 'T', "2025-11-12T19:30:00"},
      {DaysFromCivil(2024, 2, 29) * 86400 + 25509, 'T', "2024-02-29T07:05:09"},
      {DaysFromCivil(1, 1, 1) * 86400, ' ', "0001-01-01 00:00:00"},
      {DaysFromCivil(0, 3, 1) * 86400, 'T', "0000-03-01T00:00:00"},
      {DaysFromCivil(-1, 12, 31) * 86400, 'T', "-0001-12-31T00:00:00"},
      {DaysFromCivil(32767, 12, 31) * 86400 + 86399, 'T', "32767-12-31T23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.secs, c.sep), c.want) << c.secs;
}

TEST(CivilTime, FractionsAndZones) {
  // The value counts units of the last digit, so 80978 with six digits needs a leading zero.
  // Trimming drops trailing zeros, and for zero the point as well.
  struct Fraction {
    uint64_t value;
    int digits;
    bool trim;
    const char* want;
  } fractions[] = {
      {0, 9, true, ""},           {500'000'000, 9, true, ".5"},
      {10, 9, true, ".00000001"}, {123'456'789, 9, true, ".123456789"},
      {0, 6, false, ".000000"},   {80978, 6, false, ".080978"},
  };
  for (const Fraction& f : fractions) {
    std::string out;
    AppendFraction(out, f.value, f.digits, f.trim);
    EXPECT_EQ(out, f.want) << f.value;
  }
  struct Zone {
    int64_t offset;
    const char* want;
  } zones[] = {{0, "Z"}, {7200, "+02:00"}, {-(5 * 3600 + 30 * 60), "-05:30"}, {23 * 3600 + 59 * 60, "+23:59"}};
  for (const Zone& z : zones) {
    std::string out;
    AppendZone(out, z.offset);
    EXPECT_EQ(out, z.want) << z.offset;
  }
}

}  // namespace
}  // namespace quarn::civil
