// Pieces of the schedule parsers that the two entry points share and that
// tests reach directly. Not for use outside src/parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "parser/time_parser.h"

namespace quarn::parser {

// A run of ASCII digits as a number, saturating at INT64_MAX.
int64_t readDigits(std::string_view digits);

// The sub-parsers take the lower-cased, trimmed input.
Result<std::string> parseRelativeTime(std::string_view l, Instant now);
Result<std::string> parseTomorrow(std::string_view l, Instant now);
Result<std::string> parseNextDay(std::string_view l, Instant now);

Result<std::string> parseEveryMinutes(std::string_view l);
Result<std::string> parseDailyAt(std::string_view l);
Result<std::string> parseEveryWeekday(std::string_view l);

}  // namespace quarn::parser
