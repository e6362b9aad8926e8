// ParseTime, parseTimeOfDay and parseWeekday over arbitrary text, with the
// clock reading taken from the input too.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <re2/re2.h>

#include "fuzz_util.h"
#include "parser/time_parser.h"

using namespace std::chrono;
using quarn::parser::Instant;

namespace {

// A clock between 1970 and the end of 9999, to the nanosecond: what a
// machine can report, long after nanosecond counts end.
Instant clockFrom(const uint8_t* data, size_t n) {
  uint64_t raw = 0;
  std::memcpy(&raw, data, n);
  const auto span = static_cast<uint64_t>(duration_cast<seconds>(sys_days{year{10000} / 1 / 1} - sys_days{year{1970} / 1 / 1}).count());
  return Instant{sys_seconds{seconds{static_cast<int64_t>(raw % span)}}, nanoseconds{static_cast<int64_t>(raw / span % 1000000000)}};
}

const RE2& canonical() {
  static const RE2 re(R"(-?\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return re;
}
const RE2& fourDigitYear() {
  static const RE2 re(R"(\d{4}-.*)");
  return re;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t clockBytes = size < 8 ? size : 8;
  const Instant now = clockFrom(data, clockBytes);
  const std::string input(quarn::fuzz::AsText(data + clockBytes, size - clockBytes));

  auto got = quarn::parser::ParseTime(input, now);
  if (got) {
    if (!RE2::FullMatch(*got, canonical())) quarn::fuzz::Violated("ParseTime result is not canonical", input + " -> " + *got);
    // A canonical text is itself an absolute form and must read back unchanged, whatever the clock.
    if (RE2::FullMatch(*got, fourDigitYear())) {
      auto again = quarn::parser::ParseTime(*got, Instant{});
      if (!again || *again != *got) {
        quarn::fuzz::Violated("canonical text does not read back", *got + " -> " + (again ? *again : again.error().message));
      }
    }
  } else if (got.error().message.empty()) {
    quarn::fuzz::Violated("ParseTime failed without a message", input);
  }

  if (auto tod = quarn::parser::parseTimeOfDay(input); tod) {
    if (tod->minute < 0 || tod->minute > 59) quarn::fuzz::Violated("minute out of range", input);
  }
  int wd = quarn::parser::parseWeekday(input);
  if (wd < 0 || wd > 6) quarn::fuzz::Violated("weekday out of range", input);
  return 0;
}
