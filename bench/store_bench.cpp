// Where a list of 100 000 one-time schedules spends the service's time
// before it reaches a socket: the whole list through the store's pieces
// (read from the tables, and answered from the store's list cache),
// the same with each piece made on another thread and read on yet another,
// as the service makes and sends them, the SQLite scan alone (the rows
// stepped and their columns read, as a piece reads them), and the rows'
// JSON alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/row_json.h"
#include "service/store.h"

namespace {

constexpr int kRows = 100000;
constexpr std::string_view kMessage = "Reminder: stand-up in five minutes, then the weekly planning session";

// A database of kRows one-time schedules as the service makes them, made
// once in a temporary directory (removed at exit). The store holds its
// database exclusively: each benchmark opens it for itself.
struct Fixture {
  std::filesystem::path dir;
  std::string path;

  Fixture() {
    char tmpl[] = "/tmp/quarn-store-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    path = (dir / "service.db").string();
    // The schema from the store; the rows through a connection of our own,
    // in one transaction (a create through the store is one each).
    if (!quarn::service::Store::Open(path)) std::abort();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO one_time (id, agent_id, message, role, execute_at, execute_unix, created_us) "
                       "VALUES (printf('ot_%016x', ?1), 'agent-7', ?2, 'user', '2099-01-01T09:00:00Z', 4070941200, "
                       "1765569600123456 + ?1)",
                       -1, &ins, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_text(ins, 2, kMessage.data(), static_cast<int>(kMessage.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Argument 0: every list read from the tables (nothing kept); 1: with the
// store's list cache, which answers every list after the first from memory
// as the table does not change; 2: with the cache, each list after a write
// (outside the time), so read from the tables and recorded for the cache.
void BM_StoreListOneTime(benchmark::State& state) {
  auto store = quarn::service::Store::Open(fixture().path,
                                           state.range(0) > 0 ? quarn::service::Store::kListCacheBytes : 0);
  if (!store) std::abort();
  std::string piece;
  for (auto _ : state) {
    if (state.range(0) == 2) {
      state.PauseTiming();
      if (!(*store)->ForgetRecurringRunsFrom(0)) std::abort();
      state.ResumeTiming();
    }
    auto list = (*store)->ListOneTime();
    size_t bytes = 0;
    for (;;) {
      auto done = list.Next(piece);
      if (!done) std::abort();
      bytes += piece.size();
      if (*done) break;
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_StoreListOneTime)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same list as the service makes it: each piece on the next of four
// threads (a piece hops to another core) into the one piece room of the
// answer, which the benchmark's own thread reads after each piece, as a
// socket's write reads it on an I/O thread. Reading the room on another
// core makes writing it again dearer: compare the list's time with
// BM_StoreListOneTime, where one thread writes its room over and over.
void BM_StoreListOneTimeHopping(benchmark::State& state) {
  auto store = quarn::service::Store::Open(fixture().path, 0);
  if (!store) std::abort();
  constexpr int kThreads = 4;
  // Turns: a producer's number, kRead for the reader, kStop to end.
  constexpr int kRead = kThreads, kStop = kThreads + 1;
  std::mutex mu;
  std::condition_variable cv;
  int turn = kRead;
  int nextProducer = 0;
  bool listDone = true;
  std::optional<quarn::service::ListStream> list;
  std::string piece;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_lock lock(mu);
      for (;;) {
        cv.wait(lock, [&] { return turn == t || turn == kStop; });
        if (turn == kStop) return;
        auto done = list->Next(piece);
        if (!done) std::abort();
        listDone = *done;
        nextProducer = (t + 1) % kThreads;
        turn = kRead;
        cv.notify_all();
      }
    });
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_lock lock(mu);
    list.emplace((*store)->ListOneTime());
    listDone = false;
    while (!listDone) {
      turn = nextProducer;
      cv.notify_all();
      cv.wait(lock, [&] { return turn == kRead; });
      bytes += piece.size();
      benchmark::DoNotOptimize(std::memchr(piece.data(), 1, piece.size()));
    }
  }
  benchmark::DoNotOptimize(bytes);
  {
    std::lock_guard lock(mu);
    turn = kStop;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_StoreListOneTimeHopping)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan as a piece makes it (1 024 rows per query, each column's text
// read), on a connection of its own. Argument 0 reads each column through
// its value (sqlite3_column_value, then the value's text and length), as the
// store does; 1 through sqlite3_column_text and sqlite3_column_bytes, two
// calls into SQLite's API for each column.
void BM_StoreScanOneTime(benchmark::State& state) {
  const bool textAndBytes = state.range(0) == 1;
  sqlite3* db = nullptr;
  // Without SQLite's own mutex, as the store opens its connection.
  sqlite3_open_v2(fixture().path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, agent_id, message, role, execute_at, created_us, seq FROM one_time WHERE seq > ?1 "
                     "ORDER BY seq LIMIT 1024",
                     -1, &q, nullptr);
  std::string copy;
  for (auto _ : state) {
    int64_t after = 0;
    for (int rows = 1024; rows == 1024;) {
      rows = 0;
      copy.clear();
      sqlite3_bind_int64(q, 1, after);
      while (sqlite3_step(q) == SQLITE_ROW) {
        for (int c = 0; c < 5; ++c) {
          if (textAndBytes) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, c));
            copy.append(p, static_cast<size_t>(sqlite3_column_bytes(q, c)));
          } else {
            sqlite3_value* v = sqlite3_column_value(q, c);
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            copy.append(p, static_cast<size_t>(sqlite3_value_bytes(v)));
          }
        }
        if (textAndBytes) {
          benchmark::DoNotOptimize(sqlite3_column_int64(q, 5));
          after = sqlite3_column_int64(q, 6);
        } else {
          benchmark::DoNotOptimize(sqlite3_value_int64(sqlite3_column_value(q, 5)));
          after = sqlite3_value_int64(sqlite3_column_value(q, 6));
        }
        ++rows;
      }
      sqlite3_reset(q);
    }
    benchmark::DoNotOptimize(copy.data());
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_StoreScanOneTime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rows' JSON alone, into pieces of the store's size.
void BM_RowJSONOneTime(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i) {
    char id[20];
    std::snprintf(id, sizeof id, "ot_%016x", i);
    ids.emplace_back(id);
  }
  std::string piece;
  piece.reserve(quarn::service::Store::kPieceBytes * 2);
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      if (piece.size() >= quarn::service::Store::kPieceBytes) piece.clear();
      piece.push_back(',');
      auto st = quarn::service::rowjson::Append(
          piece, {ids[static_cast<size_t>(i)], "agent-7", kMessage, "user", "2099-01-01T09:00:00Z",
                  1765569600123456 + i});
      if (!st) std::abort();
    }
    benchmark::DoNotOptimize(piece.data());
  }
}
BENCHMARK(BM_RowJSONOneTime)->Unit(benchmark::kMillisecond);

}  // namespace
