/*
 * Converts between RFC 3339 text and UTC instants. Parsing walks the text by fixed positions up to
 * the seconds, then moves a cursor over the optional fraction and the zone, and fails unless the
 * cursor ends exactly at the end of the text. Formatting splits a microsecond count into whole
 * seconds and a fraction.
 */
#include "service/timefmt.h"

#include "common/civil_time.h"
#include "common/concat.h"

namespace quarn::service {
namespace {

// Accepts exactly n ASCII digits, with no sign or space; out is untouched on failure.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<std::chrono::sys_time<std::chrono::nanoseconds>> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return Fail(Concat({"\"", s, "\" is not an RFC 3339 date-time"})); };

  int y, mo, d, h, mi, sec;
  // The size test precedes every direct index, so positions up to 18 exist.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return bad();
  }
  // Second 60 is refused, so leap seconds do not parse.
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > civil::DaysInMonth(y, static_cast<unsigned>(mo)) ||
      h > 23 || mi > 59 || sec > 59) {
    return bad();
  }

  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but dropped, truncating rather than rounding.
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return bad();
    // Scales to nanoseconds: ".5" gives 5, then eight multiplications make 500000000.
    for (size_t k = n; k < 9; ++k) nanos *= 10;
  }

  seconds offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    // The offset is later subtracted: 19:30+02:00 becomes 17:30 UTC.
    offset = hours{oh} + minutes{om};
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();

  // Instants are kept as nanosecond counts, which end in 1677 and 2262.
  const sys_seconds whole = sys_seconds{seconds{civil::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400}} +
                            hours{h} + minutes{mi} + seconds{sec} - offset;
  // The spare second leaves room to add the fraction without overflowing the nanosecond count.
  constexpr seconds kLimit = duration_cast<seconds>(nanoseconds::max()) - seconds{1};
  if (whole.time_since_epoch() > kLimit || whole.time_since_epoch() < -kLimit) {
    return Fail("\"" + std::string(s) + "\" is outside the supported years 1678 to 2261");
  }
  return time_point_cast<nanoseconds>(whole) + nanoseconds{nanos};
}

std::string FormatUTC(Micros t) {
  const int64_t us = t.time_since_epoch().count();
  // Rounding down keeps the fraction non-negative before 1970: -1 microsecond becomes second -1
  // plus 999999.
  const int64_t secs = civil::FloorDiv(us, 1'000'000);
  std::string out;
  civil::AppendDateTime(out, civil::FromSeconds(secs), 'T');
  civil::AppendFraction(out, static_cast<uint64_t>(us - secs * 1'000'000), 6, false);
  civil::AppendZone(out, 0);
  return out;
}

}  // namespace quarn::service
