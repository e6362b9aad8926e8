#include "common/civil_time.h"

#include <time.h>

namespace quarn::civil {
namespace {

// `v` in decimal with at least `width` digits.
void appendPadded(std::string& out, uint64_t v, int width) {
  // Digits are produced lowest first and copied out in reverse. A uint64_t needs at most 20
  // digits; `width` must not exceed the buffer either.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out += buf[--n];
}

}  // namespace

Instant Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Instant(std::chrono::sys_seconds(std::chrono::seconds(ts.tv_sec)), std::chrono::nanoseconds(ts.tv_nsec));
}

void AppendDateTime(std::string& out, const DateTime& t, char sep) {
  const int64_t y = t.date.year;
  if (y < 0) out += '-';
  // Negating as unsigned stays defined for the smallest int64_t, where -y would overflow.
  appendPadded(out, y < 0 ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y), 4);
  out += '-';
  appendPadded(out, t.date.month, 2);
  out += '-';
  appendPadded(out, t.date.day, 2);
  out += sep;
  appendPadded(out, static_cast<uint64_t>(t.hour), 2);
  out += ':';
  appendPadded(out, static_cast<uint64_t>(t.minute), 2);
  out += ':';
  appendPadded(out, static_cast<uint64_t>(t.second), 2);
}

std::string FormatDateTime(int64_t secs, char sep) {
  std::string out;
  out.reserve(24);
  AppendDateTime(out, FromSeconds(secs), sep);
  return out;
}

void AppendFraction(std::string& out, uint64_t value, int digits, bool trimZeros) {
  if (trimZeros) {
    if (value == 0) return;
    // Ends because value is not 0 here. `digits` shrinks along with it to keep the leading zeros:
    // 1500 in 6 digits becomes 15 in 4, written .0015.
    while (value % 10 == 0) {
      value /= 10;
      --digits;
    }
  }
  out += '.';
  appendPadded(out, value, digits);
}

void AppendZone(std::string& out, int64_t offsetSeconds) {
  if (offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  out += offsetSeconds < 0 ? '-' : '+';
  const uint64_t off = offsetSeconds < 0 ? 0 - static_cast<uint64_t>(offsetSeconds)
                                         : static_cast<uint64_t>(offsetSeconds);
  appendPadded(out, off / 3600, 2);
  out += ':';
  // 19800 gives 5 and 30, so +05:30; seconds short of a minute are dropped.
  appendPadded(out, off / 60 % 60, 2);
}

}  // namespace quarn::civil
