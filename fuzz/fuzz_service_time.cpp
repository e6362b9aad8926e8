// The service's reading of execute_at from request bodies.
#include <cstdint>

#include "fuzz_util.h"
#include "service/timefmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = quarn::service::ParseRFC3339(quarn::fuzz::AsText(data, size));
  if (t) {
    // What it accepts is stored and written back as text.
    (void)quarn::service::FormatUTC(std::chrono::floor<std::chrono::microseconds>(*t));
  }
  return 0;
}
