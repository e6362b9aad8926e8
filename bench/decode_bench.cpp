#include <benchmark/benchmark.h>

#include <string>

#include "client/types.h"

namespace {

// A list response as the service writes it: every record through the
// record encoder, so keys, escapes and timestamps look like the real thing.
std::string oneTimeList(std::size_t records) {
  const auto created = quarn::client::FlexTime::UnmarshalJSON(R"("2025-11-12T19:30:00.123456Z")").value();
  std::string json = "[";
  for (std::size_t i = 0; i < records; ++i) {
    if (i) json += ',';
    quarn::client::OneTimeSchedule s{"ot_" + std::to_string(1000000 + i), "agent-7",
                                     "Reminder: stand-up in five minutes, then the weekly <planning> session",
                                     "user", "2099-01-01T09:00:00Z", created};
    json += quarn::client::EncodeJSON(s).value();
  }
  return json + "]";
}

void BM_DecodeOneTimeList(benchmark::State& state) {
  const std::string json = oneTimeList(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto list = quarn::client::DecodeOneTimeScheduleList(json);
    if (!list || list->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeOneTimeList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
