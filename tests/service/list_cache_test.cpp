#include "service/list_cache.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/store.h"
#include "support/memory.h"
#include "support/process.h"
#include "store_reads.h"

namespace quarn::service {
namespace {

using namespace std::chrono;
using namespace quarn::service::store_reads;
using records::OneTimeScheduleCreate;
using records::RecurringScheduleCreate;

ListCache::Piece piece(size_t bytes, int64_t lastSeq, bool done) {
  return ListCache::Piece{std::string(bytes, 'x'), lastSeq, done};
}

TEST(ListCache, AListIsFoundOnlyForItsKindGenerationAndPieceSize) {
  ListCache cache(1 << 20);
  ListCache::Freed freed;
  const uint64_t t = cache.begin(ListKind::Recurring, 5, 100);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(cache.find(ListKind::Recurring, 5, 100, 0, 0), nullptr) << "a list is found only once it is whole";
  EXPECT_TRUE(cache.add(t, 5, piece(10, 3, false), freed));
  EXPECT_TRUE(cache.add(t, 5, piece(20, 7, true), freed));
  EXPECT_EQ(cache.find(ListKind::Recurring, 5, 100, 1, 4), nullptr) << "the second piece follows record 3";
  const ListCache::Piece* second = cache.find(ListKind::Recurring, 5, 100, 1, 3);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->rows.size(), 20u);
  EXPECT_EQ(second->lastSeq, 7);
  EXPECT_TRUE(second->done);
  EXPECT_EQ(cache.find(ListKind::Recurring, 5, 100, 2, 7), nullptr);
  EXPECT_EQ(cache.find(ListKind::Recurring, 6, 100, 0, 0), nullptr);
  EXPECT_EQ(cache.find(ListKind::Recurring, 5, 101, 0, 0), nullptr);
  EXPECT_EQ(cache.find(ListKind::OneTime, 5, 100, 0, 0), nullptr);
  EXPECT_EQ(cache.find(ListKind::Results, 5, 100, 0, 0), nullptr);
  // Once the generation moves on, it is let go.
  cache.forgetOlderThan(6);
  EXPECT_EQ(cache.find(ListKind::Recurring, 5, 100, 0, 0), nullptr);
}

TEST(ListCache, ARecordingIsGivenUpWhenTheGenerationMovesOrItIsAbandoned) {
  ListCache cache(1 << 20);
  ListCache::Freed freed;
  uint64_t t = cache.begin(ListKind::OneTime, 1, 100);
  EXPECT_EQ(cache.begin(ListKind::Results, 1, 100), 0u) << "one recording at a time";
  EXPECT_TRUE(cache.add(t, 1, piece(10, 1, false), freed));
  EXPECT_FALSE(cache.add(t, 2, piece(10, 2, true), freed));
  EXPECT_FALSE(cache.add(t, 2, piece(10, 3, true), freed)) << "given up for good";
  EXPECT_EQ(cache.find(ListKind::OneTime, 1, 100, 0, 0), nullptr);
  EXPECT_EQ(cache.find(ListKind::OneTime, 2, 100, 0, 0), nullptr);

  t = cache.begin(ListKind::OneTime, 2, 100);
  ASSERT_NE(t, 0u) << "a recording given up makes way for the next";
  EXPECT_TRUE(cache.add(t, 2, piece(10, 1, false), freed));
  cache.abandon(t);
  EXPECT_FALSE(cache.add(t, 2, piece(10, 2, true), freed));
  EXPECT_EQ(cache.find(ListKind::OneTime, 2, 100, 0, 0), nullptr);
  EXPECT_NE(cache.begin(ListKind::OneTime, 2, 100), 0u);
}

// Lists of three times the cap are never kept, and what the cache holds
// (lists, the recording, rooms kept for reuse) stays within the cap all
// along; a list that fits is kept in the rooms the others left.
TEST(ListCache, HoldsNoMoreThanItsCapAtThreeTimesIt) {
  constexpr size_t kCap = 1 << 20, kPiece = 64 << 10;
  ListCache cache(kCap);
  for (uint64_t generation = 1; generation <= 3; ++generation) {
    const uint64_t t = cache.begin(ListKind::OneTime, generation, kPiece);
    ASSERT_NE(t, 0u);
    bool kept = true;
    for (size_t i = 0; i < 3 * kCap / kPiece; ++i) {
      ListCache::Freed freed;
      ListCache::Piece p{cache.room(), static_cast<int64_t>(i), i + 1 == 3 * kCap / kPiece};
      p.rows.assign(kPiece, 'x');
      kept = cache.add(t, generation, std::move(p), freed) && kept;
      EXPECT_LE(cache.bytes(), kCap);
    }
    EXPECT_FALSE(kept);
    EXPECT_EQ(cache.find(ListKind::OneTime, generation, kPiece, 0, 0), nullptr);
  }
  const uint64_t t = cache.begin(ListKind::Results, 4, kPiece);
  for (int i = 0; i < 4; ++i) {
    ListCache::Freed freed;
    ListCache::Piece p{cache.room(), i, i == 3};
    p.rows.assign(kPiece, 'y');
    EXPECT_TRUE(cache.add(t, 4, std::move(p), freed));
    EXPECT_LE(cache.bytes(), kCap);
  }
  ASSERT_NE(cache.find(ListKind::Results, 4, kPiece, 3, 2), nullptr);
  EXPECT_EQ(cache.find(ListKind::Results, 4, kPiece, 3, 2)->rows, std::string(kPiece, 'y'));
}

// The three lists as the store answers them.
std::array<std::string, 3> lists(Store& s) {
  return {ReadAll(s.ListOneTime()), ReadAll(s.ListRecurring()), ReadAll(s.ListResults())};
}

class StoreListCache : public ::testing::Test {
 protected:
  void open() {
    store.reset();
    auto s = Store::Open(dir.path() + "/service.db");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    store = std::move(*s);
  }
  Micros now() { return floor<microseconds>(system_clock::now()); }
  std::string oneTime(const std::string& message) {
    auto r = store->CreateOneTime(OneTimeScheduleCreate{"agent-1", message, "user", "2099-01-01T09:00:00Z"},
                                  sys_seconds{seconds{4070941200}}, now());
    EXPECT_TRUE(r.has_value());
    return r ? r->ID : "";
  }
  std::string recurring(const std::string& message) {
    auto r = store->CreateRecurring(RecurringScheduleCreate{"agent-1", message, "user", "* * * * *"}, now());
    EXPECT_TRUE(r.has_value());
    return r ? r->ID : "";
  }
  // What a store opened afresh, with nothing kept, answers.
  std::array<std::string, 3> listsAfresh() {
    open();
    return lists(*store);
  }

  quarn::testing::TempDir dir;
  std::unique_ptr<Store> store;
};

// Every kind of write between a list kept whole and the next list: the next
// list is what the tables hold, as a store opened afresh reads them.
TEST_F(StoreListCache, EveryWriteIsInTheNextList) {
  struct Ids {
    std::string oneTime, recurring, runID;
  };
  struct Case {
    const char* write;
    std::function<void(Store&, Ids&)> make;
  };
  const Case cases[] = {
      {"one-time create", [this](Store&, Ids&) { oneTime("new <one>"); }},
      {"recurring create", [this](Store&, Ids&) { recurring("new \"recurring\""); }},
      {"one-time delete", [](Store& s, Ids& ids) { EXPECT_TRUE(s.DeleteOneTime(ids.oneTime).value_or(false)); }},
      {"recurring delete", [](Store& s, Ids& ids) { EXPECT_TRUE(s.DeleteRecurring(ids.recurring).value_or(false)); }},
      {"one-time run",
       [this](Store& s, Ids& ids) { EXPECT_TRUE(s.RecordOneTimeRun(ids.oneTime, now()).value_or(std::nullopt)); }},
      {"recurring run (its last run)",
       [this](Store& s, Ids& ids) {
         EXPECT_TRUE(s.RecordRecurringRun(ids.recurring, 29000000, now()).value_or(std::nullopt));
       }},
      {"recurring runs forgotten", [](Store& s, Ids&) { EXPECT_TRUE(s.ForgetRecurringRunsFrom(0).has_value()); }},
      {"delivery recorded", [](Store& s, Ids& ids) { EXPECT_TRUE(s.RecordDelivery(ids.runID, "delivered").has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    store.reset();
    std::filesystem::remove_all(dir.path() + "/service.db");
    std::filesystem::remove_all(dir.path() + "/service.db-wal");
    open();
    Ids ids;
    for (int i = 0; i < 3; ++i) {
      ids.oneTime = oneTime("one-time " + std::to_string(i));
      ids.recurring = recurring("recurring " + std::to_string(i));
    }
    auto run = store->RecordRecurringRun(recurring("ran once"), 28000000, now());
    ASSERT_TRUE(run.has_value() && run->has_value());
    ids.runID = (*run)->result.RunID;
    // Read twice: the second time from what the first kept.
    const auto before = lists(*store);
    EXPECT_EQ(lists(*store), before);
    c.make(*store, ids);
    const auto after = lists(*store);
    EXPECT_EQ(after, listsAfresh());
  }
}

// A write while a list is being read (and recorded): neither that list nor
// the write is mixed into what the next lists answer.
TEST_F(StoreListCache, AWriteDuringAListIsInTheListsAfterIt) {
  open();
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(oneTime("message " + std::to_string(i)));
  // A record a piece.
  auto list = store->ListOneTime(1);
  std::string piece, read;
  ASSERT_FALSE(list.Next(piece).value_or(true));
  read += piece;
  ASSERT_TRUE(store->DeleteOneTime(ids[0]).value_or(false));
  for (;;) {
    auto done = list.Next(piece);
    ASSERT_TRUE(done.has_value());
    read += piece;
    if (*done) break;
  }
  EXPECT_NE(read.find(ids[0]), std::string::npos) << "read before it was deleted";
  const std::string next = ReadAll(store->ListOneTime(1));
  EXPECT_EQ(next.find(ids[0]), std::string::npos);
  EXPECT_EQ(ReadAll(store->ListOneTime(1)), next);
  EXPECT_EQ(ReadAll(store->ListOneTime()), next);
  EXPECT_EQ(listsAfresh()[0], next);
}

// A list three times the cache's cap, read again and again, costs the
// process no more than the cap and a few pieces.
TEST_F(StoreListCache, AListPastTheCapIsNotKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed memory waits in quarantine under AddressSanitizer";
#endif
  constexpr size_t kCap = 8 << 20;
  open();
  store.reset();
  {
    // Rows of some 250 bytes as JSON: about three times the cap.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + "/service.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "INSERT INTO one_time (id, agent_id, message, role, execute_at, execute_unix, created_us) "
                           "SELECT printf('ot_%016x', i), 'agent-7', printf('%.100c', 'm'), 'user', "
                           "'2099-01-01T09:00:00Z', 4070941200, 1765569600123456 + i FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto s = Store::Open(dir.path() + "/service.db", kCap);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  store = std::move(*s);
  std::string piece;
  size_t bytes = 0;
  quarn::testing::ResetPeakRSS();
  const long before = quarn::testing::StatusKiB("VmRSS");
  for (int round = 0; round < 3; ++round) {
    auto list = store->ListOneTime();
    bytes = 0;
    for (;;) {
      auto done = list.Next(piece);
      ASSERT_TRUE(done.has_value());
      bytes += piece.size();
      if (*done) break;
    }
  }
  ASSERT_GT(bytes, 3 * kCap);
  EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, static_cast<long>(kCap / 1024) + (8 << 10));
}

}  // namespace
}  // namespace quarn::service
