#include "service/row_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "records/types.h"
#include "service/timefmt.h"

namespace quarn::service::rowjson {
namespace {

// Every byte the escaping treats apart, at a run's start, middle and end,
// and random bytes: the list's text must be the records' own.
TEST(RowJSON, StringsAreEscapedAsTheRecordEncodersDo) {
  std::vector<std::string> cases = {"", "plain", "\"", "\\", "<>&", "a\x01" "b", std::string("\0x", 2), "\x7f",
                                    "\b\f\n\r\t\x1f", "caf\xc3\xa9", "\xe2\x80\xa8x\xe2\x80\xa9", "\xe2\x80\xa7",
                                    "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x80", "x\xf0\x9f\x98\x80y",
                                    "\xf4\x90\x80\x80", std::string(70, 'a') + "<" + std::string(70, 'b')};
  std::mt19937 rng(26);
  for (int i = 0; i < 3000; ++i) {
    // Past sixteen bytes, so that runs are taken whole and cut anywhere.
    std::string s(rng() % 80, '\0');
    // Plain text with more or less of everything else.
    const unsigned plain = 2 + static_cast<unsigned>(i) % 40;
    for (auto& c : s) c = static_cast<char>(rng() % plain ? 'a' + rng() % 26 : rng() % 256);
    cases.push_back(s);
  }
  for (const auto& s : cases) {
    std::string got = "prefix";
    Append(got, ResultRow{s, "one-time", s, "", s, "x"});
    EXPECT_EQ(got, "prefix" + records::EncodeJSON(records::BasicExecutionResult<std::string_view>{s, "one-time", s, "", s, "x"}))
        << s;
  }
}

TEST(RowJSON, RowsAreTheRecordsJSON) {
  using records::FlexTime;
  // Whole seconds, trailing zeros in the fraction, either side of a
  // midnight and back, before 1970, the ends of the years a record encoder
  // writes, and beyond them.
  for (int64_t us : {int64_t{0}, int64_t{1763000000000000}, int64_t{1763000000120000}, int64_t{1763000000000001},
                     int64_t{1762991999999999}, int64_t{1762992000000000}, int64_t{1762991999000000},
                     int64_t{1763000000999999}, int64_t{-1}, int64_t{-1500000}, int64_t{-62167219200000000},
                     int64_t{253402300799999999}, int64_t{253402300800000000}, int64_t{-62167219200000001}}) {
    const auto t = Micros{std::chrono::microseconds{us}};
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const FlexTime created{secs, static_cast<int32_t>((t - secs).count() * 1000), std::chrono::seconds{0}};

    auto wantOne = records::EncodeJSON(records::BasicOneTimeSchedule<std::string_view>{"ot_1", "a<", "m\n", "", "x", created});
    std::string got;
    auto one = Append(got, OneTimeRow{"ot_1", "a<", "m\n", "", "x", us});
    ASSERT_EQ(one.has_value(), wantOne.has_value()) << us;
    if (wantOne) {
      EXPECT_EQ(got, *wantOne) << us;
    } else {
      EXPECT_EQ(one.error().message, wantOne.error().message);
    }

    for (bool lastRun : {false, true}) {
      records::BasicRecurringSchedule<std::string_view> rec{"rc_1", "a", "m", "r", "* * * * *", std::nullopt, created};
      if (lastRun) rec.LastRun = "2025-11-12T10:20:01.000000Z";
      auto want = records::EncodeJSON(rec);
      got.clear();
      auto st = Append(got, RecurringRow{"rc_1", "a", "m", "r", "* * * * *", "2025-11-12T10:20:01.000000Z", lastRun, us});
      ASSERT_EQ(st.has_value(), want.has_value()) << us;
      if (want) {
        EXPECT_EQ(got, *want) << us;
      } else {
        EXPECT_EQ(st.error().message, want.error().message);
      }
    }
  }
  std::string got;
  Append(got, ResultRow{"ot_1", "one-time", "run_1", "a&", "\xff", "2025-11-12T10:20:01.000000Z"});
  EXPECT_EQ(got, records::EncodeJSON(records::BasicExecutionResult<std::string_view>{
                     "ot_1", "one-time", "run_1", "a&", "\xff", "2025-11-12T10:20:01.000000Z"}));
}

}  // namespace
}  // namespace quarn::service::rowjson
