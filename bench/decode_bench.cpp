// The list decoder against nlohmann/json's SAX parser on the same input, the
// parser's handler filling the same records: a general parser's cost for
// the service's lists.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "../tests/records/pieces.h"
#include "records/types.h"
#include "common/concat.h"

namespace {

using quarn::records::EncodeJSON;
using quarn::records::FlexTime;

const FlexTime kCreated = FlexTime::UnmarshalJSON(R"("2025-11-12T19:30:00.123456Z")").value();

// The escaped message ("<" and ">" as \u escapes) takes the unescaping path;
// the plain one is what the service's lists mostly hold.
constexpr std::string_view kEscaped = "Reminder: stand-up in five minutes, then the weekly <planning> session";
constexpr std::string_view kPlain = "Reminder: stand-up in five minutes, then the weekly planning session";
// Characters past ASCII all through the text.
constexpr std::string_view kUnicode =
    "Erinnerung: Stand-up in f\u00fcnf Minuten, danach die w\u00f6chentliche Planung \u2013 "
    "\u4f1a\u8b70\u306f\u4e94\u5206\u5f8c\u306b\u59cb\u307e\u308a\u307e\u3059";

// List responses as the service writes them: every record through the
// record encoder, so keys, escapes and timestamps look like the real thing.
template <class Encode>
std::string listOf(std::size_t records, Encode encode) {
  std::string json = "[";
  for (std::size_t i = 0; i < records; ++i) {
    if (i) json += ',';
    json += encode(quarn::Concat({"_", std::to_string(1000000 + i)}));
  }
  return json + "]";
}

std::string oneTimeList(std::size_t records, std::string_view message) {
  return listOf(records, [&](const std::string& id) {
    return EncodeJSON(quarn::records::OneTimeSchedule{"ot" + id, "agent-7", std::string(message), "user",
                                                     "2099-01-01T09:00:00Z", kCreated})
        .value();
  });
}

std::string recurringList(std::size_t records) {
  return listOf(records, [](const std::string& id) {
    return EncodeJSON(quarn::records::RecurringSchedule{"rc" + id, "agent-7", std::string(kPlain), "user",
                                                       "*/5 * * * *", "2025-11-12T19:30:00Z", kCreated})
        .value();
  });
}

std::string resultList(std::size_t records) {
  return listOf(records, [](const std::string& id) {
    return EncodeJSON(quarn::records::ExecutionResult{"ot" + id, "one-time", "run" + id, "agent-7",
                                                     std::string(kPlain), "2025-11-12T19:30:00Z"});
  });
}

// The body at once, as libcurl hands it over (the copy into the reply's
// buffer is timed: the client reads the body anyway).
template <class L>
void decodeList(benchmark::State& state, const std::string& json) {
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto list = quarn::records::DecodeWhole<L>(json);
    if (!list || list->size() != records) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    list = {};  // freed outside the timed part, like the copy
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_DecodeOneTimeList(benchmark::State& state) {
  decodeList<quarn::records::OneTimeScheduleList>(state, oneTimeList(static_cast<std::size_t>(state.range(0)), kEscaped));
}
BENCHMARK(BM_DecodeOneTimeList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeOneTimeListPlain(benchmark::State& state) {
  decodeList<quarn::records::OneTimeScheduleList>(state, oneTimeList(static_cast<std::size_t>(state.range(0)), kPlain));
}
BENCHMARK(BM_DecodeOneTimeListPlain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeRecurringList(benchmark::State& state) {
  decodeList<quarn::records::RecurringScheduleList>(state, recurringList(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_DecodeRecurringList)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeResultList(benchmark::State& state) {
  decodeList<quarn::records::ExecutionResultList>(state, resultList(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_DecodeResultList)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same body as a connection hands it over: in pieces of 256 KiB, each
// decoded while the next is on its way (here: copied in from the text).
void BM_DecodeOneTimeListInPieces(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string json = oneTimeList(records, kPlain);
  for (auto _ : state) {
    auto list = quarn::records::DecodeInPieces<quarn::records::OneTimeScheduleList>(json, 256 << 10, true);
    if (!list || list->size() != records) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    list = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeOneTimeListInPieces)->Arg(100000)->Unit(benchmark::kMillisecond);

// A one-time list as the client prints it: each record lent as it is
// decoded (here its message's length counted) and then dropped, the body in
// pieces of 256 KiB.
void streamOneTimeList(benchmark::State& state, std::string_view message) {
  using quarn::records::OneTimeScheduleStream;
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string json = oneTimeList(records, message);
  std::size_t bytes = 0;
  const quarn::records::TakeRecord<OneTimeScheduleStream::value_type> take = [&](const auto& r) {
    bytes += r.Message.size();
    return true;
  };
  for (auto _ : state) {
    auto stream = quarn::records::DecodeInPieces<OneTimeScheduleStream>(json, 256 << 10, true, take);
    if (!stream || stream->size() != records) state.SkipWithError("decoding failed");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_StreamOneTimeList(benchmark::State& state) { streamOneTimeList(state, kPlain); }
BENCHMARK(BM_StreamOneTimeList)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StreamOneTimeListUnicode(benchmark::State& state) { streamOneTimeList(state, kUnicode); }
BENCHMARK(BM_StreamOneTimeListUnicode)->Arg(100000)->Unit(benchmark::kMillisecond);

// nlohmann/json's SAX interface filling one-time records by their exact
// keys; created_at goes through the same FlexTime reader.
class OneTimeSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<quarn::records::OneTimeSchedule> records;

  bool null() override { return next(); }
  bool boolean(bool) override { return next(); }
  bool number_integer(number_integer_t) override { return next(); }
  bool number_unsigned(number_unsigned_t) override { return next(); }
  bool number_float(number_float_t, const string_t&) override { return next(); }
  bool binary(binary_t&) override { return next(); }
  bool string(string_t& s) override {
    if (depth_ == 2 && field_) {
      *field_ = std::move(s);
    } else if (depth_ == 2 && created_) {
      auto t = FlexTime::UnmarshalJSON("\"" + s + "\"");
      if (!t) return false;
      records.back().CreatedAt = *t;
    }
    return next();
  }
  bool start_object(std::size_t) override {
    if (++depth_ == 2) records.emplace_back();
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    field_ = nullptr;
    created_ = false;
    if (depth_ != 2) return true;
    auto& r = records.back();
    if (k == "id") field_ = &r.ID;
    else if (k == "agent_id") field_ = &r.AgentID;
    else if (k == "message") field_ = &r.Message;
    else if (k == "role") field_ = &r.Role;
    else if (k == "execute_at") field_ = &r.ExecuteAt;
    else created_ = k == "created_at";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool next() {
    field_ = nullptr;
    created_ = false;
    return true;
  }
  int depth_ = 0;
  std::string* field_ = nullptr;
  bool created_ = false;
};

void BM_NlohmannSaxOneTimeList(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string json = oneTimeList(records, kEscaped);
  for (auto _ : state) {
    auto sax = std::make_unique<OneTimeSax>();
    sax->records.reserve(records);
    if (!nlohmann::json::sax_parse(json, sax.get()) || sax->records.size() != records)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(sax->records);
    state.PauseTiming();
    sax.reset();  // freed outside the timed part, as above
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_NlohmannSaxOneTimeList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
