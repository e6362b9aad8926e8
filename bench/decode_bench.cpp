#include <benchmark/benchmark.h>

#include <string>

#include "client/types.h"

namespace {

// A list response as the service writes it: every record through the
// record encoder, so keys, escapes and timestamps look like the real thing.
std::string oneTimeList(std::size_t records, std::string_view message) {
  const auto created = quarn::client::FlexTime::UnmarshalJSON(R"("2025-11-12T19:30:00.123456Z")").value();
  std::string json = "[";
  for (std::size_t i = 0; i < records; ++i) {
    if (i) json += ',';
    quarn::client::OneTimeSchedule s{"ot_" + std::to_string(1000000 + i), "agent-7",
                                     std::string(message),
                                     "user", "2099-01-01T09:00:00Z", created};
    json += quarn::client::EncodeJSON(s).value();
  }
  return json + "]";
}

// The escaped message ("<" and ">" as \u escapes) takes the unescaping path;
// the plain one is what the service's lists mostly hold.
constexpr std::string_view kEscaped = "Reminder: stand-up in five minutes, then the weekly <planning> session";
constexpr std::string_view kPlain = "Reminder: stand-up in five minutes, then the weekly planning session";

void decodeList(benchmark::State& state, std::string_view message) {
  const std::string json = oneTimeList(static_cast<std::size_t>(state.range(0)), message);
  for (auto _ : state) {
    auto list = quarn::client::DecodeOneTimeScheduleList(json);
    if (!list || list->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_DecodeOneTimeList(benchmark::State& state) { decodeList(state, kEscaped); }
BENCHMARK(BM_DecodeOneTimeList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeOneTimeListPlain(benchmark::State& state) { decodeList(state, kPlain); }
BENCHMARK(BM_DecodeOneTimeListPlain)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
