// Execution times in plain words or as date-times, to canonical UTC text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/civil_time.h"
#include "common/error.h"

namespace quarn::parser {

using Instant = civil::Instant;

// "in 5 minutes", "tomorrow at 9am", "next monday at 3pm", "now" or one of the
// absolute forms, to text such as "2025-11-12T19:30:00Z". `now` is the
// caller's clock reading in UTC; it is only consulted after the absolute
// forms fail.
Result<std::string> ParseTime(std::string_view input, Instant now);

struct TimeOfDay {
  int64_t hour = 0;
  int64_t minute = 0;
};

// "9am", "14:30", "noon", "midnight".
Result<TimeOfDay> parseTimeOfDay(std::string_view input);
// 0 Sunday .. 6 Saturday; anything else is 1.
int parseWeekday(std::string_view day);

}  // namespace quarn::parser
