// The service's reading of cron texts, and matching the accepted ones.
#include <chrono>
#include <cstdint>

#include "service/cron.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto expr = quarn::service::ParseCronExpr(quarn::fuzz::AsText(data, size));
  if (!expr) return 0;
  using namespace std::chrono;
  // A leap day, a month end and a Sunday, a year apart.
  for (auto day : {sys_days{year{2024} / 2 / 29}, sys_days{year{2025} / 8 / 31}}) {
    for (int m = 0; m < 24 * 60; m += 7) (void)expr->Matches(day + minutes{m});
  }
  return 0;
}
