/*
 * Times ParseTime and ParseCron on fixed phrases, one phrase per benchmark run. The benchmark's
 * range argument is an index into the phrase table, and the chosen phrase becomes the run's label.
 * A phrase that fails to parse marks its run as an error.
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "parser/cron_parser.h"
#include "parser/time_parser.h"

namespace {

using namespace std::chrono;

const char* const kTimes[] = {"now", "in 5 minutes", "tomorrow at 9am", "next monday at 3pm",
                              "2025-11-12T19:30:00Z", "2025-11-12 19:30"};
const char* const kRecurrences[] = {"*/5 * * * *", "every 5 minutes", "daily at 14:30", "every friday at 3pm",
                                    "weekdays"};

void BM_ParseTime(benchmark::State& state) {
  // A fixed reference instant, so relative phrases such as "in 5 minutes" take the same path
  // whenever it runs.
  const auto now = quarn::parser::Instant(sys_days{2025y / 11 / 12} + 19h + 30min);
  const char* input = kTimes[state.range(0)];
  state.SetLabel(input);
  for (auto _ : state) {
    auto t = quarn::parser::ParseTime(input, now);
    if (!t) state.SkipWithError("ParseTime failed");
    benchmark::DoNotOptimize(t);
  }
}
// DenseRange includes its upper end, hence size minus one.
BENCHMARK(BM_ParseTime)->DenseRange(0, std::size(kTimes) - 1);

void BM_ParseCron(benchmark::State& state) {
  const char* input = kRecurrences[state.range(0)];
  state.SetLabel(input);
  for (auto _ : state) {
    auto c = quarn::parser::ParseCron(input);
    if (!c) state.SkipWithError("ParseCron failed");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ParseCron)->DenseRange(0, std::size(kRecurrences) - 1);

}  // namespace
