#include "parser/time_parser.h"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "parser/cron_parser.h"
#include "internal.h"

namespace quarn::parser {
namespace {

using namespace std::chrono;

// The date must exist, but the time parts are simply added up, so an hour of 24 or more would run
// into the next day.
Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

// Wednesday.
const Instant kNow = at(2025, 11, 12, 19, 30, 45, 600);

// Must equal the parser's own list exactly; LongMessageVerbatim checks that list against a
// separately written copy.
constexpr std::string_view kFormats =
    "\n\nSupported formats:\n"
    "  - ISO 8601: 2025-11-12T19:30:00Z\n"
    "  - Relative: in 5 minutes, in 2 hours, in 3 days\n"
    "  - Tomorrow: tomorrow at 9am, tomorrow at 14:30\n"
    "  - Next day: next monday at 3pm, next friday at 10:00\n"
    "  - Now: now";

// Expects the text already trimmed and in lower case, which is how the parser quotes it.
std::string unparsable(std::string_view l) {
  return "unable to parse time: " + std::string(l) + std::string(kFormats);
}

// want is an owning string because many rows build their message at run time, while input only
// views a literal.
struct TimeCase {
  std::string_view input;
  std::string want;  // the timestamp, or the whole error message
  bool ok = true;
};

// Fatal assertions leave this function but not the caller's loop, so one bad row does not hide the
// rest.
void check(const TimeCase& c, Instant now) {
  const auto got = ParseTime(c.input, now);
  if (c.ok) {
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.input;
  } else {
    ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
    EXPECT_EQ(got.error().message, c.want) << c.input;
  }
}

// Only "now" by itself is accepted; with a word before it the text falls through to the long
// message.
TEST(ParseTimeTest, LongMessageVerbatim) {
  const auto got = ParseTime("  Right NOW ", kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "unable to parse time: right now\n\nSupported formats:\n  - ISO 8601: "
            "2025-11-12T19:30:00Z\n  - Relative: in 5 minutes, in 2 hours, in 3 days\n  - "
            "Tomorrow: tomorrow at 9am, tomorrow at 14:30\n  - Next day: next monday at 3pm, next "
            "friday at 10:00\n  - Now: now");
}

TEST(ParseTimeTest, NowAndDispatch) {
  // The 600 milliseconds in kNow are cut off, not rounded, so the result is second 45 and not 46.
  // White space at the ends includes Unicode spaces, and text of nothing else is quoted as empty.
  // Lowering covers letters beyond ASCII, as Ä shows.
  const TimeCase cases[] = {
      {"now", "2025-11-12T19:30:45Z"},
      {"NOW", "2025-11-12T19:30:45Z"},
      {"  now  ", "2025-11-12T19:30:45Z"},
      {"\u00a0now\u3000", "2025-11-12T19:30:45Z"},
      {"", unparsable(""), false},
      {" \t\u2003 ", unparsable(""), false},
      {"in5 minutes", unparsable("in5 minutes"), false},
      {"NÄCHSTE WOCHE", unparsable("nächste woche"), false},
      {"soon", unparsable("soon"), false},
  };
  for (const auto& c : cases) check(c, kNow);
}

TEST(ParseTimeTest, Relative) {
  // Exactly one space must follow "in", while the one before the unit may be missing or a tab.
  // Hours and days have one-letter units, but minutes need at least "min". Fifty days from 12
  // November pass the 18 left in that month and the 31 of December, landing on 1 January. Years
  // beyond 9999 print with more digits.
  const TimeCase cases[] = {
      {"in 5 minutes", "2025-11-12T19:35:45Z"},
      {"IN 2 HOURS", "2025-11-12T21:30:45Z"},
      {"in 3 days", "2025-11-15T19:30:45Z"},
      {"in 0 minutes", "2025-11-12T19:30:45Z"},
      {"in 90 min", "2025-11-12T21:00:45Z"},
      {"in 3 mins", "2025-11-12T19:33:45Z"},
      {"in 2h", "2025-11-12T21:30:45Z"},
      {"in 2hrs", "2025-11-12T21:30:45Z"},
      {"in 2 hourss", "2025-11-12T21:30:45Z"},
      {"in 2\thr", "2025-11-12T21:30:45Z"},
      {"in 1d", "2025-11-13T19:30:45Z"},
      {"in 1 ds", "2025-11-13T19:30:45Z"},
      {"in 007 days", "2025-11-19T19:30:45Z"},
      {"in 50 days", "2026-01-01T19:30:45Z"},
      {"in 3000000 days", "10239-08-03T19:30:45Z"},
      {"in 5m", "invalid relative time format: in 5m", false},
      {"in five minutes", "invalid relative time format: in five minutes", false},
      {"in 1.5 hours", "invalid relative time format: in 1.5 hours", false},
      {"in -5 minutes", "invalid relative time format: in -5 minutes", false},
      {"in 2 weeks", "invalid relative time format: in 2 weeks", false},
      {"in 5 minutes from now", "invalid relative time format: in 5 minutes from now", false},
      {"in  5 minutes", "invalid relative time format: in  5 minutes", false},
      {"In 5 MINUTEN", "invalid relative time format: in 5 minuten", false},
  };
  for (const auto& c : cases) check(c, kNow);
}

// Offsets are int64 nanoseconds and dates end with the year 32767.
TEST(ParseTimeTest, RelativeRangeEnds) {
  // INT64_MAX nanoseconds are about 9223372036.85 seconds, that is 153722867.28 minutes or
  // 2562047.79 hours, so the whole numbers below these are the last to pass. Days are not held to
  // that limit: 11228333 of them reach the last day of 32767. Counts too long for int64 get the
  // same range message.
  const TimeCase cases[] = {
      {"in 153722867 minutes", "2318-02-22T19:17:45Z"},
      {"in 153722868 minutes", "time out of range: in 153722868 minutes", false},
      {"in 2562047 hours", "2318-02-22T18:30:45Z"},
      {"in 2562048 hrs", "time out of range: in 2562048 hrs", false},
      {"in 11228333 days", "32767-12-31T19:30:45Z"},
      {"in 11228334 days", "time out of range: in 11228334 days", false},
      {"IN 99999999999999999999 MINUTES", "time out of range: in 99999999999999999999 minutes",
       false},
      {"in 99999999999999999999 h", "time out of range: in 99999999999999999999 h", false},
      {"in 99999999999999999999 d", "time out of range: in 99999999999999999999 d", false},
  };
  for (const auto& c : cases) check(c, kNow);
}

// The clock is read in whole seconds with the fraction apart, so every
// year reads whole: before and after the years a count of nanoseconds
// holds (1677 to 2262), up to the calendar's last day.
TEST(ParseTimeTest, EveryYearOfTheClockReadsWhole) {
  auto clock = [](int y, unsigned mo, unsigned d, seconds sinceMidnight, nanoseconds fraction) {
    return Instant{sys_days{year{y} / month{mo} / day{d}} + sinceMidnight, fraction};
  };
  const struct {
    Instant now;
    TimeCase time;
  } cases[] = {
      {clock(1600, 2, 29, 12h, 0ns), {"tomorrow", "1600-03-01T09:00:00Z"}},
      {clock(1677, 9, 21, 0h, 5ns), {"in 1 day", "1677-09-22T00:00:00Z"}},
      {clock(2262, 4, 11, 23h + 47min + 16s, 854775807ns), {"now", "2262-04-11T23:47:16Z"}},
      {clock(2262, 4, 11, 23h + 47min + 16s, 854775808ns), {"in 1 minute", "2262-04-11T23:48:16Z"}},
      {clock(2262, 4, 12, 0h, 0ns), {"in 1 day", "2262-04-13T00:00:00Z"}},
      {clock(5000, 1, 1, 0h, 999999999ns), {"next monday at 9am", "5000-01-06T09:00:00Z"}},
      {clock(9999, 12, 31, 12h, 0ns), {"in 1 day", "10000-01-01T12:00:00Z"}},
      {clock(9999, 12, 31, 23h + 59min + 59s, 999999999ns), {"in 1 min", "10000-01-01T00:00:59Z"}},
      {clock(32767, 12, 30, 12h, 0ns), {"in 1 day", "32767-12-31T12:00:00Z"}},
      {clock(32767, 12, 31, 12h, 0ns), {"in 1 day", "time out of range: in 1 day", false}},
      {clock(32767, 12, 31, 12h, 0ns), {"now", "32767-12-31T12:00:00Z"}},
  };
  for (const auto& c : cases) check(c.time, c.now);
}

TEST(ParseTimeTest, Tomorrow) {
  // The time is counted in hours from tomorrow's midnight, so 13pm is 25 hours and lands at 01:00
  // a day later. Words between "tomorrow" and the first " at " are ignored, and all that follows
  // it is the time, so a second "at" spoils it. The spaces around "at" must be ordinary ones. The
  // last hour that fits is 269479991, or 11228332 days and 23 hours after 13 November.
  const TimeCase cases[] = {
      {"tomorrow", "2025-11-13T09:00:00Z"},
      {"tomorrow at 5pm", "2025-11-13T17:00:00Z"},
      {"Tomorrow At 14:30", "2025-11-13T14:30:00Z"},
      {"tomorrow at noon", "2025-11-13T12:00:00Z"},
      {"tomorrow at midnight", "2025-11-13T00:00:00Z"},
      {"tomorrow at 13pm", "2025-11-14T01:00:00Z"},
      {"tomorrow at 48am", "2025-11-15T00:00:00Z"},
      {"tomorrow morning at 8am", "2025-11-13T08:00:00Z"},
      {"tomorrow at \u00a09am ", "2025-11-13T09:00:00Z"},
      {"tomorrow at\u00a09am", "expected 'at' in: tomorrow at\u00a09am", false},
      {"tomorrow 5pm", "expected 'at' in: tomorrow 5pm", false},
      {"tomorrow at", "expected 'at' in: tomorrow at", false},
      {"tomorrow at 9", "unable to parse time of day: 9", false},
      {"tomorrow at 24:00", "invalid time: 24:00", false},
      {"tomorrow at 9am at 10am", "unable to parse time of day: 9am at 10am", false},
      {"tomorrow at 269479991am", "32767-12-31T23:00:00Z"},
      {"tomorrow at 269479992am", "time out of range: tomorrow at 269479992am", false},
      {"tomorrow at 9223372036854775795am",
       "time out of range: tomorrow at 9223372036854775795am", false},
      {"tomorrow at 99999999999999999999pm", "invalid time: 99999999999999999999pm", false},
  };
  for (const auto& c : cases) check(c, kNow);
}

TEST(ParseTimeTest, TomorrowIsTheNextUtcDay) {
  // The day is taken from the UTC date, across month ends, leap days and the new year. The last
  // row lies one millisecond before 1970: dividing towards zero would put it on 1 January and give
  // the 2nd, so the day has to be rounded down.
  const struct {
    Instant now;
    std::string_view want;
  } cases[] = {
      {at(2025, 12, 31, 23, 59, 59), "2026-01-01T09:00:00Z"},
      {at(2024, 2, 28, 10, 0, 0), "2024-02-29T09:00:00Z"},
      {at(2023, 2, 28, 10, 0, 0), "2023-03-01T09:00:00Z"},
      {at(2025, 11, 12, 23, 30, 0), "2025-11-13T09:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 999), "1970-01-01T09:00:00Z"},
  };
  for (const auto& c : cases) check({"tomorrow", std::string(c.want)}, c.now);
}

TEST(ParseTimeTest, NextDay) {
  // The named day is always after today: from a Wednesday, Thursday is one day off, Tuesday six,
  // and Wednesday itself a full seven. Hours past 24 carry over, so Saturday at 25pm is 37 hours
  // after its midnight, Sunday 13:00. Only full English day names fit, and a time is required.
  const TimeCase cases[] = {
      {"next monday at 9am", "2025-11-17T09:00:00Z"},
      {"next thursday at 3pm", "2025-11-13T15:00:00Z"},
      {"next wednesday at 10:00", "2025-11-19T10:00:00Z"},
      {"next tuesday at 8am", "2025-11-18T08:00:00Z"},
      {"NEXT  FRIDAY  AT  5PM", "2025-11-14T17:00:00Z"},
      {"next sunday at midnight", "2025-11-16T00:00:00Z"},
      {"next saturday at 25pm", "2025-11-16T13:00:00Z"},
      {"next monday", "expected format 'next DAY at TIME': next monday", false},
      {"next mon at 9am", "expected format 'next DAY at TIME': next mon at 9am", false},
      {"next week", "expected format 'next DAY at TIME': next week", false},
      {"next monday at9am", "expected format 'next DAY at TIME': next monday at9am", false},
      {"NEXT MONTAG at 9am", "expected format 'next DAY at TIME': next montag at 9am", false},
      {"next monday at 9", "unable to parse time of day: 9", false},
      {"next monday at 9\xff", "unable to parse time of day: 9\xff", false},
  };
  for (const auto& c : cases) check(c, kNow);
  // Across a year end, from a Saturday.
  check({"next friday at 9am", "2027-01-01T09:00:00Z"}, at(2026, 12, 26, 12, 0, 0));
}

TEST(ParseTimeTest, AbsoluteForms) {
  // An offset is subtracted to reach UTC, which can move the date or even the year; forms without
  // one are read as UTC. Fractions after a point or a comma are cut off. The hour may have one
  // digit, and several spaces may stand between date and time. The last two rows leave the
  // four-digit years on either side.
  const TimeCase cases[] = {
      {"2025-11-12T19:30:00Z", "2025-11-12T19:30:00Z"},
      {"2025-11-12T21:30:00+02:00", "2025-11-12T19:30:00Z"},
      {"2025-11-12T14:30:00-05:00", "2025-11-12T19:30:00Z"},
      {"2025-11-12T19:30:00.999Z", "2025-11-12T19:30:00Z"},
      {"2025-11-12T19:30:00,5+00:00", "2025-11-12T19:30:00Z"},
      {"2025-11-12T9:30:00Z", "2025-11-12T09:30:00Z"},
      {"2025-11-12 19:30:00", "2025-11-12T19:30:00Z"},
      {"2025-11-12 19:30:00.123456789", "2025-11-12T19:30:00Z"},
      {"2025-11-12 19:30", "2025-11-12T19:30:00Z"},
      {"2025-11-12   19:30", "2025-11-12T19:30:00Z"},
      {"2025-11-12T19:30", "2025-11-12T19:30:00Z"},
      {"2025-11-12 9:30", "2025-11-12T09:30:00Z"},
      {"2020-01-01 00:00", "2020-01-01T00:00:00Z"},
      {"\u3000 2025-11-12 19:30\u00a0", "2025-11-12T19:30:00Z"},
      {"2024-02-29 10:00", "2024-02-29T10:00:00Z"},
      {"2000-02-29 10:00", "2000-02-29T10:00:00Z"},
      {"2025-12-31T23:30:00-01:00", "2026-01-01T00:30:00Z"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
      {"0999-03-01T00:00:00Z", "0999-03-01T00:00:00Z"},
      {"9999-12-31T23:59:59-01:00", "10000-01-01T00:59:59Z"},
      {"0000-01-01T00:00:00+00:01", "-0001-12-31T23:59:00Z"},
  };
  for (const auto& c : cases) check(c, kNow);
}

TEST(ParseTimeTest, TextsThatFitNoAbsoluteForm) {
  // With T, seconds need a zone and a time without seconds must not have one. Fractions need
  // seconds before them and at least one digit. Offsets are written +hh:mm with hours below 24.
  // Dates must exist, so 29 February fails in 2025 and in 1900. Lower-case t and z fail too, which
  // means these forms have to be matched before the text is lowered.
  const std::string_view inputs[] = {
      "2025-11-12T19:30:00",     "2025-11-12T19:30Z",        "2025-11-12",
      "2025-11-12t19:30:00z",    "2025-11-12T19:30:00z",     "2025-02-29 10:00",
      "1900-02-29 10:00",        "2025-04-31 10:00",         "2025-00-10 10:00",
      "2025-13-10 10:00",        "2025-11-00 10:00",         "2025-11-12 24:00",
      "2025-11-12 10:60",        "2025-11-12 10:00:60",      "2025-1-12 10:00",
      "25-11-12 10:00",          "2025-11-12 123:00",        "2025-11-12 10:5",
      "2025-11-12 19:30.5",      "2025-11-12T19:30.5",       "2025-11-12T19:30:00.Z",
      "2025-11-12T19:30:00+2:00", "2025-11-12T19:30:00+0200", "2025-11-12T19:30:00+24:00",
      "2025-11-12T19:30:00Z ok", "2025-11-12\t19:30",        "2025-11-1219:30",
      "19:30",
  };
  // The message quotes the input in lower case, although the match itself depends on case.
  for (std::string_view in : inputs) check({in, unparsable(utf8::ToLower(in)), false}, kNow);
}

TEST(TimeOfDayTest, Forms) {
  // Trims and lowers its input itself, so it can be called on raw text. 12am is hour 0 and 12pm
  // stays 12; other pm hours gain 12, so 0pm is 12 and 13pm is 25. Hours with am or pm may exceed
  // 23, and callers carry them into later days. Leading zeros are accepted, and minutes may have
  // one digit.
  const struct {
    std::string_view input;
    int64_t hour, minute;
  } cases[] = {
      {"9am", 9, 0},        {"9pm", 21, 0},       {" 9AM ", 9, 0},     {"Noon", 12, 0},
      {"MIDNIGHT", 0, 0},   {"12am", 0, 0},       {"12pm", 12, 0},     {"012am", 0, 0},
      {"012pm", 12, 0},     {"0pm", 12, 0},       {"00am", 0, 0},      {"13pm", 25, 0},
      {"24am", 24, 0},      {"99am", 99, 0},      {"23:59", 23, 59},   {"0:00", 0, 0},
      {"9:5", 9, 5},        {"09:05", 9, 5},      {"007:5", 7, 5},     {"\u2003noon\n", 12, 0},
      {"9223372036854775795am", 9223372036854775795, 0},
      {"9223372036854775795pm", INT64_MAX, 0},
  };
  for (const auto& c : cases) {
    const auto got = parseTimeOfDay(c.input);
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message;
    EXPECT_EQ(got->hour, c.hour) << c.input;
    EXPECT_EQ(got->minute, c.minute) << c.input;
  }
}

TEST(TimeOfDayTest, Errors) {
  // Two kinds of failure: text of the right shape with a value out of range is an "invalid time",
  // and anything else cannot be parsed. 9223372036854775796pm is the first to fail, since adding
  // 12 passes INT64_MAX. The whole text has to match, so a valid time followed by a line break and
  // more is refused.
  const struct {
    std::string_view input, message;
  } cases[] = {
      {"24:00", "invalid time: 24:00"},
      {"12:60", "invalid time: 12:60"},
      {"99999999999999999999:00", "invalid time: 99999999999999999999:00"},
      {"9223372036854775796pm", "invalid time: 9223372036854775796pm"},
      {"99999999999999999999AM", "invalid time: 99999999999999999999am"},
      {"9", "unable to parse time of day: 9"},
      {"9 am", "unable to parse time of day: 9 am"},
      {"9:30am", "unable to parse time of day: 9:30am"},
      {"9.30", "unable to parse time of day: 9.30"},
      {"-1am", "unable to parse time of day: -1am"},
      {"9AM\nX", "unable to parse time of day: 9am\nx"},
      {"", "unable to parse time of day: "},
      {" MITTERNACHT ", "unable to parse time of day: mitternacht"},
  };
  for (const auto& c : cases) {
    const auto got = parseTimeOfDay(c.input);
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error().message, c.message) << c.input;
  }
}

// The two source files each keep their own copy of the mapping.
TEST(WeekdayTest, NamesAndFallback) {
  // Case does not matter, but white space does: " sunday" is not recognised. Any unknown name
  // gives 1, the number of Monday, so a caller cannot tell the two apart and must check the name
  // beforehand. "mon" is 1 for this reason and not as an abbreviation.
  const struct {
    std::string_view day;
    int number;
  } cases[] = {
      {"Sunday", 0},   {"SUNDAY", 0},   {"monday", 1},    {"tuesday", 2}, {"wednesday", 3},
      {"thursday", 4}, {"friday", 5},   {"saturday", 6},  {"mon", 1},     {"funday", 1},
      {"", 1},         {" sunday", 1},
  };
  // Both functions run on the same rows, so a change to one mapping alone shows up here.
  for (const auto& c : cases) {
    EXPECT_EQ(parseWeekday(c.day), c.number) << c.day;
    EXPECT_EQ(getWeekdayNumber(c.day), c.number) << c.day;
  }
}

}  // namespace
}  // namespace quarn::parser
