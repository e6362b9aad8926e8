// ParseCron and the weekday helpers over arbitrary text.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "parser/cron_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(quarn::fuzz::AsText(data, size));
  auto got = quarn::parser::ParseCron(input);
  if (got) {
    // Every result, passed through or built from a phrase, is a cron
    // expression, so reading it again passes it through unchanged.
    if (!quarn::parser::isCronExpression(*got)) quarn::fuzz::Violated("result is no cron expression", input + " -> " + *got);
    auto again = quarn::parser::ParseCron(*got);
    if (!again || *again != *got) {
      quarn::fuzz::Violated("result does not read back", *got + " -> " + (again ? *again : again.error().message));
    }
  } else if (got.error().message.empty()) {
    quarn::fuzz::Violated("ParseCron failed without a message", input);
  }
  int wd = quarn::parser::getWeekdayNumber(input);
  if (wd < 0 || wd > 6) quarn::fuzz::Violated("weekday out of range", input);
  (void)quarn::parser::containsWeekday(input);
  return 0;
}
