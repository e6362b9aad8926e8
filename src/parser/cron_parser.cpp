#include "parser/cron_parser.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "internal.h"
#include "pattern.h"
#include "parser/time_parser.h"

namespace quarn::parser {
namespace {

constexpr std::array<std::string_view, 7> weekdays{
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
};

constexpr std::string_view kLongMessage =
    "\n\nSupported formats:\n"
    "  - Cron: */5 * * * * (every 5 min)\n"
    "  - Minutes: every 5 minutes, every 30 minutes\n"
    "  - Hourly: every hour, hourly\n"
    "  - Daily: daily, daily at 9am, daily at 14:30\n"
    "  - Weekday: every monday, every friday at 3pm\n"
    "  - Weekdays: every weekday, weekdays (Mon-Fri at 9am)\n"
    "  - Weekly: weekly (every Monday at 9am)\n"
    "  - Monthly: monthly (1st of month at 9am)";

// Cron puts the minute first. The day-of-week field is left for the caller to append: minute 30
// and hour 14 give "30 14 * *".
std::string minuteHour(int64_t minute, int64_t hour) {
  return std::to_string(minute) + " " + std::to_string(hour) + " * *";
}

}  // namespace

// Checks the number of fields and their characters, not the value ranges; a name such as "mon" is
// refused.
bool isCronExpression(std::string_view text) {
  static const RE2 cronPattern(R"(^[\d\*\-,/]+$)", patternOptions());
  const auto parts = utf8::SplitFields(text);
  if (parts.size() != 5) return false;
  for (std::string_view part : parts) {
    if (!RE2::PartialMatch(part, cronPattern)) return false;
  }
  return true;
}

int getWeekdayNumber(std::string_view day) {
  const std::string d = utf8::ToLower(day);
  for (size_t i = 0; i < weekdays.size(); ++i) {
    // Monday at index 0 gives 1 and Sunday at index 6 gives 7 % 7 = 0, so the table must stay
    // Monday first.
    if (d == weekdays[i]) return static_cast<int>((i + 1) % 7);
  }
  return 1;
}

bool containsWeekday(std::string_view input) {
  for (std::string_view name : weekdays) {
    if (input.find(name) != std::string_view::npos) return true;
  }
  return false;
}

Result<std::string> parseEveryMinutes(std::string_view l) {
  static const RE2 re(R"(^every\s+(\d+)\s+minutes?$)", patternOptions());
  re2::StringPiece num;
  if (!RE2::PartialMatch(l, re, &num)) {
    return Fail("invalid format: " + std::string(l) + " (expected: every X minutes)");
  }
  const int64_t minutes = readDigits(num);
  // readDigits saturates, so a number too long for int64 still lands above 59 and is refused here.
  if (minutes < 1 || minutes > 59) return Fail("minutes must be between 1 and 59");
  return "*/" + std::to_string(minutes) + " * * * *";
}

Result<std::string> parseDailyAt(std::string_view l) {
  constexpr std::string_view kLead = "daily at ";
  // Needs the lead already matched by the caller, as substr throws on a shorter text.
  auto tod = parseTimeOfDay(utf8::TrimSpace(l.substr(kLead.size())));
  if (!tod) return std::unexpected(tod.error());
  return minuteHour(tod->minute, tod->hour) + " *";
}

Result<std::string> parseEveryWeekday(std::string_view l) {
  static const RE2 re(
      R"(^every\s+(monday|tuesday|wednesday|thursday|friday|saturday|sunday)(?:\s+at\s+(.+))?$)",
      patternOptions());
  re2::StringPiece dayName, timeStr;
  if (!RE2::PartialMatch(l, re, &dayName, &timeStr)) {
    return Fail("invalid format: " + std::string(l));
  }
  const int weekdayNum = getWeekdayNumber(dayName);
  TimeOfDay tod{9, 0};
  // The time group takes at least one character, so an empty capture means there was no "at" part
  // and 09:00 stands. "every friday at 3pm" gives "0 15 * * 5".
  if (!timeStr.empty()) {
    auto parsed = parseTimeOfDay(timeStr);
    if (!parsed) return std::unexpected(parsed.error());
    tod = *parsed;
  }
  return minuteHour(tod.minute, tod.hour) + " " + std::to_string(weekdayNum);
}

Result<std::string> ParseCron(std::string_view input) {
  const std::string lowered = utf8::ToLower(input);
  const std::string l(utf8::TrimSpace(lowered));
  if (isCronExpression(l)) return l;
  if (l.starts_with("every ") && l.find("minute") != std::string::npos) return parseEveryMinutes(l);
  if (l == "every hour" || l == "hourly") return std::string("0 * * * *");
  if (l == "every day" || l == "daily") return std::string("0 9 * * *");
  if (l.starts_with("daily at ")) return parseDailyAt(l);
  // "every weekday" holds no day name, so it passes this test by and reaches the next one.
  if (l.starts_with("every ") && containsWeekday(l)) return parseEveryWeekday(l);
  if (l == "every weekday" || l == "weekdays") return std::string("0 9 * * 1-5");
  if (l == "every weekend" || l == "weekends") return std::string("0 9 * * 0,6");
  if (l == "monthly") return std::string("0 9 1 * *");
  if (l == "weekly") return std::string("0 9 * * 1");
  return Fail("unable to parse cron: " + l + std::string(kLongMessage));
}

}  // namespace quarn::parser
