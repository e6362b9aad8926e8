#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../tests/records/pieces.h"
#include "records/types.h"
#include "term/console.h"
#include "term/table.h"
#include "term/width.h"

namespace {

// Counts bytes and keeps none, so the benchmark measures the renderer.
class NullOutput final : public quarn::TextOutput {
 public:
  std::size_t bytes = 0;

 private:
  // The total runs on across iterations, so the benchmarks report it as it stands and do not
  // multiply it by the iteration count.
  void put(const char*, std::size_t size) override { bytes += size; }
};

void BM_RenderTable(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  quarn::term::Table table{"Schedule ID", "Agent ID", "Execute At", "Message"};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows; ++i) ids.push_back("sched-" + std::to_string(i));
  constexpr auto cell = [](const std::string& id, std::size_t column) -> std::string_view {
    switch (column) {
      case 0: return id;
      case 1: return "agent-7";
      case 2: return "2025-11-12T19:30:00Z";
      default: return "Reminder: stand-up in five minutes, room 4";
    }
  };
  NullOutput sink;
  quarn::term::Console console{sink, sink};
  for (auto _ : state) table.Render(console, ids, cell);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
}
BENCHMARK(BM_RenderTable)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A decoded one-time list as the service sends it: messages longer than the
// list's cut, so every record's message is cut.
std::string oneTimeBody(std::size_t records) {
  const auto created = quarn::records::FlexTime::UnmarshalJSON(R"("2025-11-12T19:30:00.123456Z")").value();
  std::string json = "[";
  for (std::size_t i = 0; i < records; ++i) {
    if (i) json += ',';
    json += quarn::records::EncodeJSON(
                quarn::records::OneTimeSchedule{"ot_" + std::to_string(1000000 + i), "agent-7",
                                               "Reminder: stand-up in five minutes, then the weekly planning session",
                                               "user", "2099-01-01T09:00:00Z", created})
                .value();
  }
  return json + "]";
}

// The parameter is generic so that the accessor does not depend on the list's element type. The
// views point into the record, and the column numbers must follow the order of the table's
// headings.
constexpr auto kOneTimeCell = [](const auto& s, std::size_t column) -> std::string_view {
  switch (column) {
    case 0: return s.ID;
    case 1: return s.AgentID;
    case 2: return s.ExecuteAt;
    default: return s.Message;
  }
};

// What `onetime list` does after the last byte, on a freshly decoded list
// each run, as the client meets it once: the table with its Message column
// cut, both of its passes over the rows.
void BM_ListTable(benchmark::State& state) {
  const std::string json = oneTimeBody(static_cast<std::size_t>(state.range(0)));
  NullOutput sink;
  quarn::term::Console console{sink, sink};
  for (auto _ : state) {
    state.PauseTiming();
    auto list = quarn::records::DecodeWhole<quarn::records::OneTimeScheduleList>(json);
    if (!list) state.SkipWithError("decoding failed");
    state.ResumeTiming();
    quarn::term::Table table({"Schedule ID", "Agent ID", "Execute At", "Message"}, {3, 50});
    table.Render(console, *list, kOneTimeCell);
    state.PauseTiming();
    list = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
}
BENCHMARK(BM_ListTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DisplayWidth(benchmark::State& state, std::string text, bool eastAsian) {
  for (auto _ : state) benchmark::DoNotOptimize(quarn::term::DisplayWidth(text, eastAsian));
  // Counts UTF-8 bytes, not characters or columns: the ASCII text is 42 bytes for 42 characters,
  // the Japanese one 60 bytes for 20.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
const std::string kAscii = "Reminder: stand-up in five minutes, room 4";
const std::string kCjk = "明日の朝九時に会議室で定例会議があります";
BENCHMARK_CAPTURE(BM_DisplayWidth, ascii, kAscii, false);
BENCHMARK_CAPTURE(BM_DisplayWidth, cjk, kCjk, false);
BENCHMARK_CAPTURE(BM_DisplayWidth, cjk_east_asian, kCjk, true);

}  // namespace
