// Five-field cron expressions as the service runs them, evaluated in UTC.
#pragma once

#include <bitset>
#include <chrono>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace quarn::service {

struct CronExpr {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> daysOfMonth;  // 1..31
  std::bitset<13> months;       // 1..12
  std::bitset<7> daysOfWeek;    // 0 = Sunday; 7 is folded into 0
  // A field written starting with "*" does not restrict the day; when both
  // day fields restrict it, either one matching is enough.
  bool domStar = false;
  bool dowStar = false;

  // Whether the UTC minute containing `t` is one the expression selects.
  bool Matches(std::chrono::sys_seconds t) const;
  // The first selected minute after the one containing `t`; nullopt when
  // there is none. The calendar, weekdays included, repeats every 400
  // years, so the search looks no further than that.
  std::optional<std::chrono::sys_seconds> Next(std::chrono::sys_seconds t) const;

 private:
  bool selectsDay(std::chrono::sys_days day) const;
};

// Numbers, "*", lists, ranges and steps ("*/n", "a-b", "a-b/n"); no names.
// An expression that selects no minute at all (30 February) is refused.
Result<CronExpr> ParseCronExpr(std::string_view text);

}  // namespace quarn::service
