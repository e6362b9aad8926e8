// execute_at beyond what a nanosecond count holds (before 1678, after 2262)
// overflowed in ParseRFC3339: "2300-01-01T00:00:00Z" came back as an instant
// in the past, so the runner would deliver a far-future message at once.
// Such texts must be refused or read as the instant they name.
#include <string>

#include <gtest/gtest.h>

#include "service/timefmt.h"

namespace quarn::service {
namespace {

TEST(ServiceTimeRegression, LaterTextsNeverReadAsEarlierInstants) {
  const std::string kNow = "2025-11-12T19:30:00Z";
  const std::string later[] = {"2300-01-01T00:00:00Z", "2825-11-12T19:30:00.1234567891Z", "9999-12-31T23:59:59Z"};
  const std::string earlier[] = {"1600-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0000-01-01T00:00:00+23:59"};
  auto now = ParseRFC3339(kNow);
  ASSERT_TRUE(now);
  for (const auto& text : later) {
    auto t = ParseRFC3339(text);
    if (t) {
      EXPECT_GT(*t, *now) << text;
    }
  }
  for (const auto& text : earlier) {
    auto t = ParseRFC3339(text);
    if (t) {
      EXPECT_LT(*t, *now) << text;
    }
  }
}

}  // namespace
}  // namespace quarn::service
