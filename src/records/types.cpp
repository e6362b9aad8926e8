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

// Eight bytes of a time text as one little-endian word: the first byte lowest.
uint64_t word8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// What eight bytes must be, 'D' standing for a digit: the digits' high
// nibbles must be 3 and adding 6 must not carry them out of it (only
// 0x3A..0x3F would), every other byte is as written.
struct WordLayout {
  uint64_t mask = 0, want = 0, sixes = 0, high = 0;

  explicit constexpr WordLayout(std::string_view pattern) {
    for (std::size_t k = 0; k < 8; ++k) {
      const auto c = static_cast<unsigned char>(pattern[k]);
      const bool digit = c == 'D';
      mask |= uint64_t{digit ? 0xF0u : 0xFFu} << (8 * k);
      want |= uint64_t{digit ? 0x30u : c} << (8 * k);
      sixes |= uint64_t{digit ? 0x06u : 0u} << (8 * k);
      high |= uint64_t{digit ? 0xF0u : 0u} << (8 * k);
    }
  }
  bool holds(uint64_t w) const { return (w & mask) == want && ((w + sixes) & high) == (want & high); }
};

// The value of eight ASCII digits, the first one the most significant:
// pairs, then fours, then all eight, one multiply each.
uint32_t digits8(uint64_t w) {
  w -= 0x3030303030303030;
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;
  return static_cast<uint32_t>(w * 10000 + (w >> 32));
}

// A date's first ten bytes, "YYYY-MM-DD", and the second its day starts
// (none at first: no date has a zero byte).
struct KnownDate {
  uint64_t date = 0;
  uint16_t day2 = 0;
  int64_t midnight = 0;
};

// A date's "YYYY-MM-DD" at s: whether it is a date, then kept as the one
// known. Apart from the common path, which seldom needs it.
[[gnu::noinline]] bool learnDate(const char* s, KnownDate& known) {
  static constexpr WordLayout kDate("DDDD-DD-"), kLate("DD-DD-DD");
  const uint64_t date = word8(s);
  if (!kDate.holds(date) || !kLate.holds(word8(s + 2))) return false;
  auto two = [s](std::size_t at) { return s[at] * 10 + s[at + 1] - ('0' * 11); };
  const int year = two(0) * 100 + two(2), month = two(5), day = two(8);
  // Every month has 28 days: the month's length only for days after those.
  if (month < 1 || month > 12 || day < 1 || (day > 28 && day > daysInMonth(year, month))) return false;
  const auto day2 = static_cast<uint16_t>(static_cast<unsigned char>(s[8]) | static_cast<unsigned char>(s[9]) << 8);
  known = {date, day2, civil::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400};
  return true;
}

// The zone at the end of a time text in the forms parseCommon reads: "Z",
// "+hh:mm" or "-hh:mm", or none at all (UTC). Its length, and its offset
// east of UTC in seconds; false for a numeric one out of range or not
// written as such.
bool commonZone(const char* s, std::size_t n, std::size_t& length, int& offset) {
  length = 0;
  offset = 0;
  if (s[n - 1] == 'Z') {
    length = 1;
  } else if (n >= 25 && (s[n - 6] == '+' || s[n - 6] == '-')) {
    const char* z = s + n - 5;
    if (!ascii::IsDigit(z[0]) || !ascii::IsDigit(z[1]) || z[2] != ':' || !ascii::IsDigit(z[3]) || !ascii::IsDigit(z[4]))
      return false;
    const int hours = (z[0] - '0') * 10 + (z[1] - '0'), minutes = (z[3] - '0') * 10 + (z[4] - '0');
    if (hours > 23 || minutes > 59) return false;
    length = 6;
    offset = (s[n - 6] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  return true;
}

// The forms the service writes, "YYYY-MM-DDThh:mm:ss[.f{1,9}]" then "Z", a
// numeric offset or no zone, checked a word at a time: creation times took
// a sixth of the instructions of decoding a long list (and, without "Z", the
// full parser's failed first try with a zone several times that). Anything
// else, and any value out of range, is left to the full parser, which also
// words the errors.
bool parseCommon(std::string_view t, FlexTime& out) {
  static constexpr WordLayout kClock("DD:DD:DD"), kDigits("DDDDDDDD");
  const std::size_t n = t.size();
  if (n < 19 || n > 35) return false;
  const char* s = t.data();
  std::size_t zone;
  int offset;
  if (!commonZone(s, n, zone, offset)) return false;
  // The date, the time and the fraction, if any.
  const std::size_t body = n - zone;
  if (body != 19 && (body < 21 || body > 29)) return false;
  const uint64_t clock = word8(s + 11);
  if (s[10] != 'T' || !kClock.holds(clock)) return false;
  // "hh:mm:ss" less its '0's, each digit times ten plus the next: the hour,
  // minute and second in bytes 0, 3 and 6 (none of them carries: 9 * 10 + 9,
  // and a colon's 10 * 10 + 9, fit a byte). Each one past its limit then
  // reaches the byte's top bit.
  const uint64_t digits = clock - 0x3030303030303030;
  const uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF0000FF0000FF;
  constexpr uint64_t kPastLimits = (0x80 - 24) | uint64_t{0x80 - 60} << 24 | uint64_t{0x80 - 60} << 48;
  if (((pairs + kPastLimits) & 0x0080000080000080) != 0) return false;
  const auto hour = static_cast<int>(pairs & 0xFF), minute = static_cast<int>(pairs >> 24 & 0xFF),
             second = static_cast<int>(pairs >> 48);
  // A list's records were mostly made on one day: the last date read on
  // this thread is known to be valid, and where its day starts.
  thread_local KnownDate known;
  const uint64_t date = word8(s);
  const auto day2 = static_cast<uint16_t>(static_cast<unsigned char>(s[8]) | static_cast<unsigned char>(s[9]) << 8);
  if ((date != known.date || day2 != known.day2) && !learnDate(s, known)) return false;
  int32_t nanos = 0;
  if (body > 19) {
    // The fraction's last eight digits at most, in the word before the
    // zone, with the bytes ahead of a shorter one read as '0's.
    static constexpr int32_t kScale[] = {0, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    const std::size_t count = body - 20;
    if (s[19] != '.') return false;
    const std::size_t ahead = count >= 8 ? 0 : 8 * (8 - count);
    const uint64_t low = (uint64_t{1} << ahead) - 1;
    const uint64_t frac = (word8(s + body - 8) & ~low) | (0x3030303030303030 & low);
    if (!kDigits.holds(frac)) return false;
    nanos = static_cast<int32_t>(digits8(frac)) * kScale[count];
    if (count == 9) {
      if (!ascii::IsDigit(s[20])) return false;
      nanos += (s[20] - '0') * 100000000;
    }
  }
  out.seconds = chr::sys_seconds{chr::seconds{known.midnight + hour * 3600 + minute * 60 + second - offset}};
  out.nanos = nanos;
  out.offset = chr::seconds{offset};
  return true;
}

// Every form, and the reason of a failure: apart, so that the common form's
// path does not pay for this one's frame.
[[gnu::noinline]] Result<FlexTime> parseAnyForm(std::string_view text) {
  FlexTime t;
  if (DateTimeParser(text).parse(true, t)) return t;
  // The service also writes creation times without a zone; those are UTC.
  DateTimeParser plain(text);
  if (plain.parse(false, t)) return t;
  return Fail("parsing time " + quoteText(text) + ": " + plain.reason);
}

}  // namespace

Result<FlexTime> FlexTime::UnmarshalJSON(std::string_view raw) {
  std::string_view text = raw;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);

  FlexTime t;
  if (parseCommon(text, t)) return t;
  return parseAnyForm(text);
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
