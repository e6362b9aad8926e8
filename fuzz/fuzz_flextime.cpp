// FlexTime::UnmarshalJSON over arbitrary raw JSON text; what it accepts must
// come back unchanged through MarshalJSON.
#include <cstdint>
#include <string>

#include "records/types.h"
#include "fuzz_util.h"

using quarn::records::FlexTime;
using quarn::fuzz::Violated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(quarn::fuzz::AsText(data, size));
  auto t = FlexTime::UnmarshalJSON(raw);
  if (!t) {
    if (t.error().message.empty()) Violated("failed without a message", raw);
    return 0;
  }
  if (t->nanos < 0 || t->nanos > 999999999) Violated("nanoseconds out of range", raw);
  auto json = t->MarshalJSON();
  if (!json) return 0;  // a year MarshalJSON cannot write
  auto back = FlexTime::UnmarshalJSON(*json);
  if (!back || !(*back == *t)) Violated("MarshalJSON does not read back", raw + " -> " + *json);
  return 0;
}
