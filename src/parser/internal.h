// Pieces of the schedule parsers that the two entry points share and that
// tests reach directly. Not for use outside src/parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "parser/time_parser.h"

namespace quarn::parser {

// Unicode simple lower-case mapping over UTF-8; bytes that are not valid
// UTF-8 are copied unchanged.
std::string toLower(std::string_view text);
// Unicode white space: ASCII space and \t \n \v \f \r, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t cp);
std::string_view trimSpace(std::string_view text);
// Splits at runs of white space; no empty fields.
std::vector<std::string_view> splitFields(std::string_view text);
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
