#include "records/types.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/civil_time.h"

namespace quarn::records {

namespace {

namespace chr = std::chrono;

// Quotes a rejected time text for an error message: printable bytes as they
// are, quotes, backslashes and control bytes escaped. A time is at most 35
// bytes long: a longer text is shown by its first 200 bytes and "...", so a
// reply cannot make a message of its own size.
constexpr std::size_t kShown = 200;
std::string quoteText(std::string_view s) {
  const bool cut = s.size() > kShown;
  if (cut) {
    std::size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // not inside a character
    s = s.substr(0, n);
  }
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (cut) out += "...";
  out.push_back('"');
  return out;
}

int daysInMonth(int year, int month) { return static_cast<int>(civil::DaysInMonth(year, static_cast<unsigned>(month))); }

// A date-time as written: date, "T", time with an optional fraction and, when
// `withZone`, "Z" or a numeric offset. Returns the reason on failure.
struct DateTimeParser {
  explicit DateTimeParser(std::string_view text) : t(text) {}

  std::string_view t;
  std::size_t pos = 0;
  std::string reason;

  bool fail(std::string_view what) {
    reason = "cannot parse " + quoteText(t.substr(pos)) + " as " + std::string(what);
    return false;
  }
  bool range(std::string_view what) {
    reason = std::string(what) + " out of range";
    return false;
  }
  bool digits(int count, int& out, std::string_view what) {
    if (pos + count > t.size()) return fail(what);
    int v = 0;
    for (int k = 0; k < count; ++k) {
      char c = t[pos + k];
      if (!ascii::IsDigit(c)) return fail(what);
      v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
  }
  bool literal(char c) {
    if (pos >= t.size() || t[pos] != c) return fail(std::string("\"") + c + "\"");
    ++pos;
    return true;
  }

  bool parse(bool withZone, FlexTime& out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(4, year, "year") || !literal('-')) return false;
    if (!digits(2, month, "month")) return false;
    if (month < 1 || month > 12) return range("month");
    if (!literal('-') || !digits(2, day, "day")) return false;
    if (day < 1 || day > daysInMonth(year, month)) return range("day");
    if (!literal('T')) return false;
    // The hour may have one digit or two.
    if (pos < t.size() && ascii::IsDigit(t[pos]) && pos + 1 < t.size() && ascii::IsDigit(t[pos + 1])) {
      digits(2, hour, "hour");
    } else if (!digits(1, hour, "hour")) {
      return false;
    }
    if (hour > 23) return range("hour");
    if (!literal(':') || !digits(2, minute, "minute")) return false;
    if (minute > 59) return range("minute");
    if (!literal(':') || !digits(2, second, "second")) return false;
    if (second > 59) return range("second");

    int32_t nanos = 0;
    if (pos + 1 < t.size() && (t[pos] == '.' || t[pos] == ',') && ascii::IsDigit(t[pos + 1])) {
      ++pos;
      int n = 0;
      while (pos < t.size() && ascii::IsDigit(t[pos])) {
        if (n < 9) {
          nanos = nanos * 10 + (t[pos] - '0');
          ++n;
        }
        ++pos;
      }
      for (; n < 9; ++n) nanos *= 10;
    }

    int offset = 0;
    if (withZone) {
      if (pos < t.size() && t[pos] == 'Z') {
        ++pos;
      } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        int sign = t[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(2, oh, "zone offset") || !literal(':') || !digits(2, om, "zone offset")) return false;
        if (oh > 23 || om > 59) return range("zone offset");
        offset = sign * (oh * 3600 + om * 60);
      } else {
        return fail("zone");
      }
    }
    if (pos != t.size()) {
      reason = "extra text " + quoteText(t.substr(pos));
      return false;
    }

    const int64_t days = civil::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    out.seconds = chr::sys_seconds{chr::seconds{days * 86400 + hour * 3600 + minute * 60 + second - offset}};
    out.nanos = nanos;
    out.offset = chr::seconds{offset};
    return true;
  }
};

// The form the service writes, "YYYY-MM-DDThh:mm:ss[.f{1,9}]Z", read with
// fixed offsets: a fifth of the time of decoding a long list goes to its
// creation times, and this takes a sixth of that off the list. Anything
// else, and any value out of range, is left to the full parser, which also
// words the errors.
bool parseCommonUTC(std::string_view t, FlexTime& out) {
  const std::size_t n = t.size();
  if (n < 20 || n > 30 || n == 21 || t[n - 1] != 'Z') return false;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
  auto num = [&t](std::size_t at, std::size_t count, int& v) __attribute__((always_inline)) {
    v = 0;
    for (std::size_t k = at; k < at + count; ++k) {
      const unsigned d = static_cast<unsigned char>(t[k]) - unsigned{'0'};
      if (d > 9) return false;
      v = v * 10 + static_cast<int>(d);
    }
    return true;
  };
  int year, month, day;
  if (!num(0, 4, year) || !num(5, 2, month) || !num(8, 2, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  const int64_t days = civil::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int hour, minute, second;
  if (!num(11, 2, hour) || !num(14, 2, minute) || !num(17, 2, second)) return false;
  int32_t nanos = 0;
  if (n > 20) {
    if (t[19] != '.') return false;
    int frac;
    if (!num(20, n - 21, frac)) return false;
    nanos = frac;
    for (std::size_t k = n - 21; k < 9; ++k) nanos *= 10;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  out.seconds = chr::sys_seconds{chr::seconds{days * 86400 + hour * 3600 + minute * 60 + second}};
  out.nanos = nanos;
  out.offset = chr::seconds{0};
  return true;
}

}  // namespace

Result<FlexTime> FlexTime::UnmarshalJSON(std::string_view raw) {
  std::string_view text = raw;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);

  FlexTime t;
  if (parseCommonUTC(text, t)) return t;
  if (DateTimeParser(text).parse(true, t)) return t;
  // The service also writes creation times without a zone; those are UTC.
  DateTimeParser plain(text);
  if (plain.parse(false, t)) return t;
  return Fail("parsing time " + quoteText(text) + ": " + plain.reason);
}

Result<std::string> FlexTime::MarshalJSON() const {
  const civil::DateTime local = civil::FromSeconds(Local().time_since_epoch().count());
  if (local.date.year < 0 || local.date.year > 9999)
    return Fail("FlexTime.MarshalJSON: year outside of range [0,9999]");
  std::string out = "\"";
  civil::AppendDateTime(out, local, 'T');
  civil::AppendFraction(out, static_cast<uint64_t>(nanos), 9, true);
  civil::AppendZone(out, offset.count());
  out += '"';
  return out;
}

std::string_view TextArena::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    // Blocks of 16 KiB; a longer text gets a block of its own.
    const std::size_t size = std::max<std::size_t>(text.size(), 16 * 1024);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  char* at = next_;
  std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

namespace {

using json::ObjectWriter;

Result<std::string> createdAt(const FlexTime& t) {
  auto json = t.MarshalJSON();
  if (!json) return FailWrap("json: error calling MarshalJSON for created_at", json.error());
  return json;
}

}  // namespace

std::string EncodeJSON(const OneTimeScheduleCreate& r) {
  return ObjectWriter()
      .text("agent_id", r.AgentID)
      .text("message", r.Message)
      .text("role", r.Role)
      .text("execute_at", r.ExecuteAt)
      .done();
}

std::string EncodeJSON(const RecurringScheduleCreate& r) {
  return ObjectWriter()
      .text("agent_id", r.AgentID)
      .text("message", r.Message)
      .text("role", r.Role)
      .text("cron", r.CronString)
      .done();
}

template <class Text>
Result<std::string> EncodeJSON(const BasicOneTimeSchedule<Text>& r) {
  auto created = createdAt(r.CreatedAt);
  if (!created) return std::unexpected(created.error());
  return ObjectWriter()
      .text("id", r.ID)
      .text("agent_id", r.AgentID)
      .text("message", r.Message)
      .text("role", r.Role)
      .text("execute_at", r.ExecuteAt)
      .raw("created_at", *created)
      .done();
}

template <class Text>
Result<std::string> EncodeJSON(const BasicRecurringSchedule<Text>& r) {
  auto created = createdAt(r.CreatedAt);
  if (!created) return std::unexpected(created.error());
  ObjectWriter w;
  w.text("id", r.ID).text("agent_id", r.AgentID).text("message", r.Message).text("role", r.Role);
  w.text("cron", r.CronString);
  if (r.LastRun) w.text("last_run", *r.LastRun);
  w.raw("created_at", *created);
  return w.done();
}

template <class Text>
std::string EncodeJSON(const BasicExecutionResult<Text>& r) {
  return ObjectWriter()
      .text("schedule_id", r.ScheduleID)
      .text("schedule_type", r.ScheduleType)
      .text("run_id", r.RunID)
      .text("agent_id", r.AgentID)
      .text("message", r.Message)
      .text("executed_at", r.ExecutedAt)
      .done();
}

template Result<std::string> EncodeJSON(const BasicOneTimeSchedule<std::string>&);
template Result<std::string> EncodeJSON(const BasicOneTimeSchedule<std::string_view>&);
template Result<std::string> EncodeJSON(const BasicRecurringSchedule<std::string>&);
template Result<std::string> EncodeJSON(const BasicRecurringSchedule<std::string_view>&);
template std::string EncodeJSON(const BasicExecutionResult<std::string>&);
template std::string EncodeJSON(const BasicExecutionResult<std::string_view>&);

}  // namespace quarn::records
