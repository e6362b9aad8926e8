// Recurrences: a 5-field cron expression or plain words, to cron text.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::parser {

Result<std::string> ParseCron(std::string_view input);

bool isCronExpression(std::string_view text);
int getWeekdayNumber(std::string_view day);
bool containsWeekday(std::string_view input);

}  // namespace quarn::parser
