#include "service/cron.h"

#include <charconv>
#include <string>
#include <vector>

namespace quarn::service {
namespace {

// Bounds are inclusive. The scratch vector holds max + 1 bits, so a value that passed parseNumber
// is a valid index.
struct FieldRange {
  const char* name;
  int min;
  int max;
};

constexpr FieldRange kFields[5] = {
    {"minute", 0, 59}, {"hour", 0, 23}, {"day of month", 1, 31}, {"month", 1, 12}, {"day of week", 0, 7},
};

// The whole text must be consumed: "5x" fails because from_chars stops at the x. A number too
// large for int gets the same message.
Result<int> parseNumber(std::string_view s, const FieldRange& f) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
    return Fail(std::string(f.name) + " field: \"" + std::string(s) + "\" is not a number");
  }
  if (v < f.min || v > f.max) {
    return Fail(std::string(f.name) + " value " + std::to_string(v) + " out of range " +
                std::to_string(f.min) + "-" + std::to_string(f.max));
  }
  return v;
}

// Sets bit v for every selected value of one field.
Status parseField(std::string_view field, const FieldRange& f, std::vector<bool>& bits) {
  size_t start = 0;
  while (true) {
    size_t comma = field.find(',', start);
    std::string_view item = field.substr(start, comma == std::string_view::npos ? field.npos : comma - start);
    // Catches ",5", "5,,6" and a trailing comma, which leaves one last empty item.
    if (item.empty()) return Fail(std::string(f.name) + " field: empty list item");

    std::string_view range = item;
    int step = 1;
    if (size_t slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      std::string_view stepText = item.substr(slash + 1);
      int v = 0;
      auto [p, ec] = std::from_chars(stepText.data(), stepText.data() + stepText.size(), v);
      // A step of 0 must fail here, or the marking loop below would never advance.
      if (stepText.empty() || ec != std::errc() || p != stepText.data() + stepText.size() || v < 1) {
        return Fail(std::string(f.name) + " field: invalid step \"" + std::string(stepText) + "\"");
      }
      step = v;
    }

    int lo = f.min;
    int hi = f.max;
    if (range == "*") {
      // whole range
    } else if (size_t dash = range.find('-'); dash != std::string_view::npos) {
      auto a = parseNumber(range.substr(0, dash), f);
      if (!a) return std::unexpected(a.error());
      auto b = parseNumber(range.substr(dash + 1), f);
      if (!b) return std::unexpected(b.error());
      if (*a > *b) {
        return Fail(std::string(f.name) + " field: range \"" + std::string(range) + "\" runs backwards");
      }
      lo = *a;
      hi = *b;
    } else {
      // The slash is looked for again because "5/1" leaves step at 1 and must be refused like
      // "5/2".
      if (step != 1 || item.find('/') != std::string_view::npos) {
        return Fail(std::string(f.name) + " field: a step needs \"*\" or a range, not \"" + std::string(item) +
                    "\"");
      }
      auto a = parseNumber(range, f);
      if (!a) return std::unexpected(a.error());
      lo = hi = *a;
    }
    // Compared as the distance left, so a step far beyond the field cannot overflow.
    for (int v = lo;; v += step) {
      // 50-59/7 marks 50 and 57, then stops because only 2 is left.
      bits[static_cast<size_t>(v)] = true;
      if (hi - v < step) break;
    }

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<CronExpr> ParseCronExpr(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !isSpace(text[j])) ++j;
    if (j > i) fields.push_back(text.substr(i, j - i));
    i = j;
  }
  if (fields.size() != 5) {
    return Fail("expected 5 fields (minute hour day-of-month month day-of-week), got " +
                std::to_string(fields.size()));
  }

  CronExpr expr;
  for (size_t k = 0; k < 5; ++k) {
    std::vector<bool> bits(static_cast<size_t>(kFields[k].max) + 1, false);
    if (auto st = parseField(fields[k], kFields[k], bits); !st) return std::unexpected(st.error());
    for (size_t v = 0; v < bits.size(); ++v) {
      if (!bits[v]) continue;
      switch (k) {
        case 0: expr.minutes.set(v); break;
        case 1: expr.hours.set(v); break;
        case 2: expr.daysOfMonth.set(v); break;
        case 3: expr.months.set(v); break;
        case 4: expr.daysOfWeek.set(v % 7); break;
      }
    }
  }
  expr.domStar = fields[2].front() == '*';
  expr.dowStar = fields[4].front() == '*';
  if (!expr.Next(std::chrono::sys_seconds{}).has_value()) {
    return Fail("expression never matches: none of the months it selects has a day of the month it selects");
  }
  return expr;
}

bool CronExpr::Matches(std::chrono::sys_seconds t) const {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const hh_mm_ss<seconds> tod{t - day};
  if (!minutes.test(static_cast<size_t>(tod.minutes().count()))) return false;
  if (!hours.test(static_cast<size_t>(tod.hours().count()))) return false;
  return selectsDay(day);
}

bool CronExpr::selectsDay(std::chrono::sys_days day) const {
  using namespace std::chrono;
  const year_month_day ymd{day};
  if (!months.test(static_cast<unsigned>(ymd.month()))) return false;
  const bool domOK = daysOfMonth.test(static_cast<unsigned>(ymd.day()));
  const bool dowOK = daysOfWeek.test(weekday{day}.c_encoding());
  if (domStar || dowStar) return domOK && dowOK;
  return domOK || dowOK;
}

std::optional<std::chrono::sys_seconds> CronExpr::Next(std::chrono::sys_seconds t) const {
  // The fields named minutes, hours and months hide the chrono types here.
  namespace chr = std::chrono;
  const auto from = chr::floor<chr::minutes>(t) + chr::minutes{1};
  chr::sys_days day = chr::floor<chr::days>(from);
  const chr::sys_days last = day + chr::days{146097};  // 400 Gregorian years
  // Within the first day only the minutes from `from` on count.
  int64_t earliest = (from - day).count();
  for (; day <= last; day += chr::days{1}, earliest = 0) {
    const chr::year_month_day ymd{day};
    if (!months.test(static_cast<unsigned>(ymd.month()))) {
      // An unselected month is passed over whole.
      day = chr::sys_days{(ymd.year() / ymd.month() + chr::months{1}) / 1} - chr::days{1};
      continue;
    }
    if (!selectsDay(day)) continue;
    for (int64_t h = earliest / 60; h < 24; ++h) {
      if (!hours.test(static_cast<size_t>(h))) continue;
      for (int64_t m = h == earliest / 60 ? earliest % 60 : 0; m < 60; ++m) {
        if (minutes.test(static_cast<size_t>(m))) return chr::sys_seconds{day + chr::minutes{h * 60 + m}};
      }
    }
  }
  return std::nullopt;
}

}  // namespace quarn::service
