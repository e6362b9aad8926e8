#include <benchmark/benchmark.h>

#include <string>

#include "term/console.h"
#include "term/table.h"
#include "term/width.h"

namespace {

// Counts bytes and keeps none, so the benchmark measures the renderer.
class NullOutput final : public quarn::TextOutput {
 public:
  std::size_t bytes = 0;

 private:
  void put(const char*, std::size_t size) override { bytes += size; }
};

void BM_RenderTable(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  quarn::term::Table table{"Schedule ID", "Agent ID", "Execute At", "Message"};
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string id = "sched-" + std::to_string(i);
    table.AddRow({id, "agent-7", "2025-11-12T19:30:00Z", "Reminder: stand-up in five minutes, room 4"});
  }
  NullOutput sink;
  quarn::term::Console console{sink, sink};
  for (auto _ : state) table.Render(console);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
}
BENCHMARK(BM_RenderTable)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DisplayWidth(benchmark::State& state, std::string text, bool eastAsian) {
  for (auto _ : state) benchmark::DoNotOptimize(quarn::term::DisplayWidth(text, eastAsian));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
const std::string kAscii = "Reminder: stand-up in five minutes, room 4";
const std::string kCjk = "明日の朝九時に会議室で定例会議があります";
BENCHMARK_CAPTURE(BM_DisplayWidth, ascii, kAscii, false);
BENCHMARK_CAPTURE(BM_DisplayWidth, cjk, kCjk, false);
BENCHMARK_CAPTURE(BM_DisplayWidth, cjk_east_asian, kCjk, true);

}  // namespace
