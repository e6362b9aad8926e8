/*
 * Runs tables of schedule texts through ParseCron and compares either the cron text or the whole
 * error message. Each row goes to check(), which takes the success or the failure path by the
 * row's ok flag. Rows that no rule accepts expect the long message built by unparsable(), while
 * near misses of a known phrase expect a short message of their own. The last test calls
 * containsWeekday directly.
 */
#include "parser/cron_parser.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quarn::parser {
namespace {

// Has to match the parser's list character for character. LongMessageVerbatim spells the same text
// out again without using this constant.
constexpr std::string_view kFormats =
    "\n\nSupported formats:\n"
    "  - Cron: */5 * * * * (every 5 min)\n"
    "  - Minutes: every 5 minutes, every 30 minutes\n"
    "  - Hourly: every hour, hourly\n"
    "  - Daily: daily, daily at 9am, daily at 14:30\n"
    "  - Weekday: every monday, every friday at 3pm\n"
    "  - Weekdays: every weekday, weekdays (Mon-Fri at 9am)\n"
    "  - Weekly: weekly (every Monday at 9am)\n"
    "  - Monthly: monthly (1st of month at 9am)";

// Takes the text as the parser echoes it, trimmed and in lower case, so a row with MON passes
// "mon" here.
std::string unparsable(std::string_view l) {
  return "unable to parse cron: " + std::string(l) + std::string(kFormats);
}

// Success rows leave ok at its default; failure rows must end in false, or their message is taken
// for the expected cron text.
struct CronCase {
  std::string_view input;
  std::string want;  // the cron text, or the whole error message
  bool ok = true;
};

// A fatal assertion returns from this function only, so the caller's loop still goes on to the
// remaining rows. It also keeps *got and error() from being read in the wrong state.
void check(const CronCase& c) {
  const auto got = ParseCron(c.input);
  if (c.ok) {
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.input;
  } else {
    ASSERT_FALSE(got.has_value()) << c.input << " gave " << *got;
    EXPECT_EQ(got.error().message, c.want) << c.input;
  }
}

// "every week" is no known phrase, although "weekly" is, so it ends in the fallback message.
TEST(ParseCronTest, LongMessageVerbatim) {
  const auto got = ParseCron(" Every Week ");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "unable to parse cron: every week\n\nSupported formats:\n  - Cron: */5 * * * * (every 5 "
            "min)\n  - Minutes: every 5 minutes, every 30 minutes\n  - Hourly: every hour, hourly\n "
            " - Daily: daily, daily at 9am, daily at 14:30\n  - Weekday: every monday, every friday "
            "at 3pm\n  - Weekdays: every weekday, weekdays (Mon-Fri at 9am)\n  - Weekly: weekly "
            "(every Monday at 9am)\n  - Monthly: monthly (1st of month at 9am)");
}

TEST(ParseCronTest, PassesCronExpressionsThrough) {
  // Only the shape counts: five fields made of digits, *, comma, dash and slash. Values are not
  // checked, so 99 passes. White space is trimmed at the ends, Unicode spaces included, but kept
  // as written between fields. Letters, a question mark, an invalid byte or four or six fields end
  // in the fallback.
  const CronCase cases[] = {
      {"*/5 * * * *", "*/5 * * * *"},
      {"  0 9 * * 1-5  ", "0 9 * * 1-5"},
      {"*/5  *  * * *", "*/5  *  * * *"},
      {"0\t9\t*\t*\t1", "0\t9\t*\t*\t1"},
      {"0\u20039 * * 1\u3000", "0\u20039 * * 1"},
      {"99 99 99 99 99", "99 99 99 99 99"},
      {"*/0 * * * *", "*/0 * * * *"},
      {"-,/ * * * *", "-,/ * * * *"},
      {"0 9 * * MON", unparsable("0 9 * * mon"), false},
      {"0 9 * *", unparsable("0 9 * *"), false},
      {"0 0 9 * * *", unparsable("0 0 9 * * *"), false},
      {"0 9 ? * *", unparsable("0 9 ? * *"), false},
      {"0 9 \xff * *", unparsable("0 9 \xff * *"), false},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCronTest, Phrases) {
  const CronCase cases[] = {
      {"every 5 minutes", "*/5 * * * *"},
      {"Every 1 Minute", "*/1 * * * *"},
      {"every 59 minutes", "*/59 * * * *"},
      {"every 05 minutes", "*/5 * * * *"},
      {"every  10   minutes", "*/10 * * * *"},
      {"every hour", "0 * * * *"},
      {"hourly", "0 * * * *"},
      {"HOURLY", "0 * * * *"},
      {"every day", "0 9 * * *"},
      {"daily", "0 9 * * *"},
      {"every weekday", "0 9 * * 1-5"},
      {"weekdays", "0 9 * * 1-5"},
      {"every weekend", "0 9 * * 0,6"},
      {"weekends", "0 9 * * 0,6"},
      {"monthly", "0 9 1 * *"},
      {"weekly", "0 9 * * 1"},
      {"\u00a0WEEKLY\u2029", "0 9 * * 1"},
      {"every 2 hours", unparsable("every 2 hours"), false},
      {"every day at 9am", unparsable("every day at 9am"), false},
      {"every 5 mins", unparsable("every 5 mins"), false},
      {"every weekday at 10am", unparsable("every weekday at 10am"), false},
      {"every month", unparsable("every month"), false},
      {"daily at", unparsable("daily at"), false},
      {"  \u3000 ", unparsable(""), false},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCronTest, EveryMinutesErrors) {
  // A number outside 1 to 59, even one too long for int64, gets the range message; any other
  // wording around "minute" gets the format message. Both differ from "every 5 mins" above, which
  // falls through to the long text.
  const CronCase cases[] = {
      {"every 60 minutes", "minutes must be between 1 and 59", false},
      {"every 0 minutes", "minutes must be between 1 and 59", false},
      {"every 99999999999999999999 minutes", "minutes must be between 1 and 59", false},
      {"every minute", "invalid format: every minute (expected: every X minutes)", false},
      {"every 10 minutes on monday",
       "invalid format: every 10 minutes on monday (expected: every X minutes)", false},
      {"EVERY -5 MINUTES", "invalid format: every -5 minutes (expected: every X minutes)", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCronTest, DailyAt) {
  // Cron puts the minute first, so 14:30 becomes "30 14". With pm, 12 is added to any hour but 12
  // itself, which turns 13pm into hour 25. The 24-hour form stops at 23:59.
  const CronCase cases[] = {
      {"daily at 9am", "0 9 * * *"},
      {"daily at 14:30", "30 14 * * *"},
      {"Daily At 5PM", "0 17 * * *"},
      {"daily at noon", "0 12 * * *"},
      {"daily at midnight", "0 0 * * *"},
      {"daily at 12am", "0 0 * * *"},
      {"daily at 13pm", "0 25 * * *"},
      {"daily at \u00a09am", "0 9 * * *"},
      {"daily at 9", "unable to parse time of day: 9", false},
      {"daily at 24:00", "invalid time: 24:00", false},
      {"daily at 99999999999999999999pm", "invalid time: 99999999999999999999pm", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCronTest, EveryWeekday) {
  // Sunday is 0 and a missing time means 9 o'clock. The largest hour accepted with pm is
  // 9223372036854775795, as adding 12 gives exactly INT64_MAX. Once the wording fits, a bad time
  // is reported by its own text alone, without the weekday.
  const CronCase cases[] = {
      {"every monday", "0 9 * * 1"},
      {"every sunday", "0 9 * * 0"},
      {"every friday at 3pm", "0 15 * * 5"},
      {"every saturday at 10:15", "15 10 * * 6"},
      {"EVERY  WEDNESDAY  AT  NOON", "0 12 * * 3"},
      {"every thursday at 13pm", "0 25 * * 4"},
      {"every tuesday at 9223372036854775795pm", "0 9223372036854775807 * * 2"},
      {"every mondays", "invalid format: every mondays", false},
      {"every monday and friday", "invalid format: every monday and friday", false},
      {"every monday at", "invalid format: every monday at", false},
      {"every 9am sunday", "invalid format: every 9am sunday", false},
      {"EVERY FRIDAY ÀT 3PM", "invalid format: every friday àt 3pm", false},
      {"every monday at 9", "unable to parse time of day: 9", false},
      {"every friday at \xffpm", "unable to parse time of day: \xffpm", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(CronHelpersTest, ContainsWeekday) {
  // A plain substring search: it finds "friday" inside "everyfriday" but is case-sensitive, so
  // callers need to lower the text first. "weekday" and "weekend" hold no day name.
  const struct {
    std::string_view input;
    bool want;
  } cases[] = {
      {"every monday", true},   {"every mondays", true},  {"everyfriday", true},
      {"every weekday", false}, {"every weekend", false}, {"every Monday", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(containsWeekday(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace quarn::parser
