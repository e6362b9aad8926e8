#include "service/cron.h"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/server.h"
#include "service/timefmt.h"
#include "support/process.h"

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

// Whether an expression can fire depends on its months and days together:
// one that selects only days its months lack is refused, since it would be
// stored and never run.
TEST(CronExpr, RefusesExpressionsThatNeverMatch) {
  struct Case {
    const char* cron;
    bool accepted;
  } cases[] = {
      {"0 0 30 2 *", false},
      {"0 0 31 2 *", false},
      {"0 0 30,31 2 *", false},
      {"0 0 31 4 *", false},
      {"0 0 31 4,6,9,11 *", false},
      {"0 0 31 4-6/2 *", false},
      {"* * 31 2,4 *", false},
      // The weekday field starting with "*" still has to match as well.
      {"0 0 30 2 */2", false},
      {"0 0 29 2 *", true},
      {"0 0 29-31 2 *", true},
      {"0 0 31 4,5 *", true},
      {"0 0 31 */2 *", true},
      // Either day field is enough when both restrict the day.
      {"0 0 30 2 1", true},
      // "*/30" of the days selects the 1st, which every month has.
      {"0 0 */30 2 *", true},
  };
  for (const auto& c : cases) {
    auto expr = ParseCronExpr(c.cron);
    EXPECT_EQ(expr.has_value(), c.accepted) << c.cron;
    if (!expr) {
      EXPECT_EQ(expr.error().message.rfind("expression never matches", 0), 0u) << expr.error().message;
    }
  }
}

// What a client is told, byte for byte, and that nothing is stored.
TEST(CronExpr, TheServiceAnswers400ToAnExpressionThatNeverMatches) {
  quarn::testing::TempDir dir;
  auto store = Store::Open(dir.path() + "/service.db");
  ASSERT_TRUE(store.has_value()) << store.error().message;
  Server server(**store, "k", [] { return std::chrono::system_clock::now(); });
  auto port = server.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port.has_value());
  std::thread listener([&] { server.Listen(); });
  httplib::Client cli("127.0.0.1", *port);
  struct Case {
    const char* cron;
    int status;
  } cases[] = {{"0 0 30 2 *", 400}, {"0 0 31 4 *", 400}, {"0 0 29 2 *", 201}};
  for (const auto& c : cases) {
    auto r = cli.Post("/schedules/recurring", {{"Authorization", "Bearer k"}},
                      std::string(R"({"agent_id":"a","message":"m","cron":")") + c.cron + R"("})", "application/json");
    ASSERT_TRUE(r) << c.cron;
    EXPECT_EQ(r->status, c.status) << c.cron << ": " << r->body;
    if (c.status == 400) {
      EXPECT_EQ(r->body, R"({"error":"invalid cron: expression never matches: none of the months it selects has a )"
                         R"(day of the month it selects"})");
    }
  }
  auto list = cli.Get("/schedules/recurring", {{"Authorization", "Bearer k"}});
  ASSERT_TRUE(list);
  auto listed = nlohmann::json::parse(list->body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("cron"), "0 0 29 2 *");
  server.Stop();
  listener.join();
}

TEST(CronExpr, NextFindsTheFirstSelectedMinuteAfter) {
  struct Case {
    const char* cron;
    const char* after;
    const char* next;
  } cases[] = {
      {"* * * * *", "2025-11-12T10:05:00Z", "2025-11-12T10:06:00Z"},
      {"* * * * *", "2025-11-12T10:05:59Z", "2025-11-12T10:06:00Z"},
      {"*/15 * * * *", "2025-11-12T10:14:59Z", "2025-11-12T10:15:00Z"},
      {"0 * * * *", "2025-11-12T23:00:00Z", "2025-11-13T00:00:00Z"},
      {"30 9 * * 1-5", "2025-11-14T09:30:00Z", "2025-11-17T09:30:00Z"},
      {"59 23 31 12 *", "2025-12-31T23:59:00Z", "2026-12-31T23:59:00Z"},
      {"0 0 1 1 *", "2099-06-01T00:00:00Z", "2100-01-01T00:00:00Z"},
      {"0 0 29 2 *", "2025-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      // 2100 is not a leap year.
      {"0 0 29 2 *", "2096-03-01T00:00:00Z", "2104-02-29T00:00:00Z"},
      // 29 February on a Sunday: the first after 2028 is 2032's.
      {"0 12 29 2 */7", "2025-01-01T00:00:00Z", "2032-02-29T12:00:00Z"},
      {"0 0 31 4,5 *", "2025-04-01T00:00:00Z", "2025-05-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto expr = ParseCronExpr(c.cron);
    ASSERT_TRUE(expr.has_value()) << c.cron << ": " << expr.error().message;
    auto next = expr->Next(at(c.after));
    ASSERT_TRUE(next.has_value()) << c.cron << " after " << c.after;
    EXPECT_EQ(*next, at(c.next)) << c.cron << " after " << c.after;
    EXPECT_TRUE(expr->Matches(*next)) << c.cron;
  }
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
