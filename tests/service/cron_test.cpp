/*
 * Checks cron expressions and RFC 3339 times against tables of cases, with the row's text in the
 * failure message. The cron tests parse an expression, then ask whether it matches a sample
 * instant, which goes through the same RFC 3339 parser that the later tests check; a fault there
 * can therefore show up as cron failures too. Rejected expressions are judged by a fragment of the
 * error message, so rewording a message can break a row. The tests share no state and can run in
 * any order.
 */
#include "service/cron.h"

#include <gtest/gtest.h>

#include "service/timefmt.h"

namespace quarn::service {
namespace {

// The text must be a valid date-time. EXPECT is used because ASSERT cannot return from a function
// that gives a value. The floor drops a fraction of a second.
std::chrono::sys_seconds at(const char* text) {
  auto t = ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return std::chrono::floor<std::chrono::seconds>(*t);
}

TEST(CronExpr, MatchesMinutes) {
  // 2025-11-12 is a Wednesday, 2025-11-15 a Saturday, 2025-11-16 a Sunday.
  struct Case {
    const char* cron;
    const char* time;
    bool match;
  } cases[] = {
      {"* * * * *", "2025-11-12T10:05:00Z", true},
      {"*/15 * * * *", "2025-11-12T10:30:00Z", true},
      {"*/15 * * * *", "2025-11-12T10:31:00Z", false},
      {"5 10 * * *", "2025-11-12T10:05:59Z", true},
      {"5 10 * * *", "2025-11-12T10:06:00Z", false},
      {"5 10 * * *", "2025-11-12T11:05:00Z", false},
      {"0-10/5 * * * *", "2025-11-12T10:10:00Z", true},
      {"0-10/5 * * * *", "2025-11-12T10:11:00Z", false},
      {"0-10/5 * * * *", "2025-11-12T10:15:00Z", false},
      {"1,2,30-31 * * * *", "2025-11-12T10:31:00Z", true},
      {"1,2,30-31 * * * *", "2025-11-12T10:03:00Z", false},
      {"0 9 * * 1-5", "2025-11-12T09:00:00Z", true},
      {"0 9 * * 1-5", "2025-11-15T09:00:00Z", false},
      {"0 0 * * 7", "2025-11-16T00:00:00Z", true},
      {"0 0 * * 0", "2025-11-16T00:00:00Z", true},
      {"0 0 * * 7", "2025-11-15T00:00:00Z", false},
      {"0 0 1 1 *", "2026-01-01T00:00:00Z", true},
      {"0 0 1 1 *", "2025-12-01T00:00:00Z", false},
      // Both day fields restricted: either one is enough.
      {"0 0 13 * 3", "2025-11-12T00:00:00Z", true},
      {"0 0 13 * 3", "2025-11-13T00:00:00Z", true},
      {"0 0 13 * 3", "2025-11-14T00:00:00Z", false},
      // One day field starting with "*": both must match.
      {"0 0 13 * *", "2025-11-12T00:00:00Z", false},
      {"0 0 */2 * 3", "2025-11-12T00:00:00Z", false},
      {"0 0 */2 * 3", "2025-11-19T00:00:00Z", true},
      {"0 0 */2 * 3", "2025-11-13T00:00:00Z", false},
      {"  0\t0  29 2 *  ", "2028-02-29T00:00:00Z", true},
  };
  for (const auto& c : cases) {
    auto expr = ParseCronExpr(c.cron);
    // ASSERT rather than EXPECT, since the next line reads the parsed value.
    ASSERT_TRUE(expr.has_value()) << c.cron << ": " << expr.error().message;
    EXPECT_EQ(expr->Matches(at(c.time)), c.match) << c.cron << " at " << c.time;
  }
}

// Besides values out of range, this fixes what the syntax leaves out: month names, a step on a
// single value as in "5/2", and ranges that run backwards.
TEST(CronExpr, RejectsInvalidExpressions) {
  struct Case {
    const char* cron;
    const char* mentions;
  } cases[] = {
      {"60 * * * *", "minute value 60 out of range 0-59"},
      {"* 24 * * *", "hour value 24"},
      {"* * 0 * *", "day of month value 0"},
      {"* * 32 * *", "day of month value 32"},
      {"* * * 13 *", "month value 13"},
      {"* * * * 8", "day of week value 8"},
      {"* * * *", "expected 5 fields"},
      {"* * * * * *", "expected 5 fields"},
      {"", "expected 5 fields"},
      {"5-1 * * * *", "runs backwards"},
      {"*/0 * * * *", "invalid step"},
      {"*/x * * * *", "invalid step"},
      {"5/2 * * * *", "a step needs"},
      {"1,,2 * * * *", "empty list item"},
      {"-1 * * * *", "not a number"},
      {"a * * * *", "not a number"},
      {"* * * JAN *", "not a number"},
  };
  for (const auto& c : cases) {
    auto expr = ParseCronExpr(c.cron);
    ASSERT_FALSE(expr.has_value()) << c.cron;
    EXPECT_NE(expr.error().message.find(c.mentions), std::string::npos) << c.cron << ": " << expr.error().message;
  }
}

// A step beyond the field selects only the first value of its range; steps
// near the int limit once overflowed and wrote outside the field.
TEST(CronExpr, StepsBeyondTheFieldSelectTheStartOnly) {
  // Adding the step to the start is what can leave the int range: 59 + 2147483600 is 12 more than
  // 2147483647. The smaller rows mark the border: "0-59/59" selects 0 and 59, while "0-59/60"
  // selects 0 alone, so minute 59 no longer matches.
  struct Case {
    const char* cron;
    const char* time;
    bool match;
  } cases[] = {
      {"* * */2147483647 * *", "2025-11-01T10:05:00Z", true},
      {"* * */2147483647 * *", "2025-11-02T10:05:00Z", false},
      {"* * * */2147483647 *", "2025-01-12T10:05:00Z", true},
      {"* * * */2147483647 *", "2025-02-12T10:05:00Z", false},
      {"59-59/2147483600 * * * *", "2025-11-12T10:59:00Z", true},
      {"59-59/2147483600 * * * *", "2025-11-12T10:58:00Z", false},
      {"*/2147483647 */2147483647 * * */2147483647", "2025-11-16T00:00:00Z", true},
      {"*/2147483647 */2147483647 * * */2147483647", "2025-11-16T00:01:00Z", false},
      {"0-59/59 * * * *", "2025-11-12T10:59:00Z", true},
      {"0-59/60 * * * *", "2025-11-12T10:59:00Z", false},
      {"3-7/1000 * * * *", "2025-11-12T10:03:00Z", true},
  };
  for (const auto& c : cases) {
    auto expr = ParseCronExpr(c.cron);
    ASSERT_TRUE(expr.has_value()) << c.cron << ": " << expr.error().message;
    EXPECT_EQ(expr->Matches(at(c.time)), c.match) << c.cron << " at " << c.time;
  }
  // Past what an int holds the step is refused rather than wrapped.
  auto big = ParseCronExpr("*/2147483648 * * * *");
  // 2147483648 is one more than the largest 32-bit int.
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().message.find("invalid step"), std::string::npos) << big.error().message;
}

TEST(RFC3339, ParsesFullDateTimesOnly) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    bool ok;
    // Nanoseconds since 1970, with the digit separator after the whole seconds. Rows that must
    // fail carry 0, which is not compared.
    int64_t unixNanos;
  } cases[] = {
      {"2025-11-12T19:30:00Z", true, 1762975800'000000000},
      {"2025-11-12t19:30:00z", true, 1762975800'000000000},
      {"2025-11-12T20:30:00.5+01:00", true, 1762975800'500000000},
      {"2025-11-12T14:30:00-05:00", true, 1762975800'000000000},
      {"2025-11-12T19:30:00.1234567891Z", true, 1762975800'123456789},
      {"2025-11-12", false, 0},
      {"2025-11-12T19:30:00", false, 0},
      {"2025-02-30T10:00:00Z", false, 0},
      {"2025-11-12T24:00:00Z", false, 0},
      {"2025-11-12T19:30:00+0100", false, 0},
      {"2025-11-12T19:30:00.Z", false, 0},
      {" 2025-11-12T19:30:00Z", false, 0},
      {"2025-11-12T19:30:00Z ", false, 0},
      {"tomorrow", false, 0},
  };
  // The valid rows all name the same second: 20:30 at +01:00 and 14:30 at -05:00 are both 19:30
  // UTC. Digits past the ninth are cut, so ".1234567891" gives 123456789 ns.
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t->time_since_epoch().count(), c.unixNanos) << c.text;
    }
  }
}

// The fraction has six digits even when it is zero, so formatted times keep one width.
TEST(RFC3339, FormatsUTCWithMicroseconds) {
  using namespace std::chrono;
  EXPECT_EQ(FormatUTC(Micros{microseconds{1762975800'123456}}), "2025-11-12T19:30:00.123456Z");
  EXPECT_EQ(FormatUTC(Micros{microseconds{1762975800'000000}}), "2025-11-12T19:30:00.000000Z");
}

}  // namespace
}  // namespace quarn::service
