// The service's durable state: schedules and execution results in SQLite.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/types.h"
#include "common/error.h"
#include "service/list_cache.h"
#include "service/timefmt.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quarn::service {

// One execution as the runner records it, with what delivery needs.
struct Run {
  records::ExecutionResult result;
  std::string role;
};

// A recurring schedule the runner may have to run in the current minute.
struct RecurringCandidate {
  std::string id;
  std::string cron;
  int64_t createdMinute;  // minutes since the epoch
  int64_t seq;            // creation order
};

class Store;

// Owners of SQLite's handles. A connection is closed with sqlite3_close_v2,
// which waits for statements still prepared on it to be finalized.
struct CloseConnection {
  void operator()(sqlite3* db) const noexcept;
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The failure of every write once the database file has gone from its path
// (deleted or replaced while the service runs): what was written to it would
// be lost at the next start.
inline constexpr std::string_view kDatabaseGone =
    "the database file is gone (deleted or replaced while the service runs): "
    "writes are refused until the service is restarted";
inline bool DatabaseGone(const Error& e) { return e.message == kDatabaseGone; }

// A list answer read from the store piece by piece, so a large list costs
// one piece of memory at a time, however slowly it is sent.
class ListStream {
 public:
  using Kind = ListKind;

  // Replaces `piece` with the next piece of the JSON array ("[", records,
  // "]"), keeping its room; true when that piece completes the array (after
  // that, an empty piece). Records created meanwhile may or may not be in
  // it; none is in it twice; none written before the first piece is missing.
  Result<bool> Next(std::string& piece);

  ListStream(ListStream&& other) noexcept;
  ListStream& operator=(ListStream&&) = delete;
  // Gives up recording the list for the store's cache, if it was.
  ~ListStream();

 private:
  friend class Store;
  ListStream(Store& store, Kind kind, size_t pieceBytes) : store_(&store), kind_(kind), pieceBytes_(pieceBytes) {}

  Store* store_;
  Kind kind_;
  size_t pieceBytes_;
  int64_t afterSeq_ = 0;
  bool started_ = false;
  bool done_ = false;
  // Pieces taken from the store's cache so far; once one is not there, the
  // rest is read from the tables.
  size_t cachedPieces_ = 0;
  bool fromCache_ = true;
  uint64_t recording_ = 0;  // the cache's ticket while this list is recorded for it
};

class Store {
 public:
  // Opens (creating if needed) the database at `path`, in WAL mode with the
  // lock held for as long as the store is open. The database and its -wal
  // file are readable by their owner only. A new database appears whole,
  // with its schema. Every write fails with kDatabaseGone, and is not made,
  // once `path` or its -wal no longer names the files opened.
  // Up to `listCacheBytes` of lists are kept for as long as their tables
  // do not change.
  static Result<std::unique_ptr<Store>> Open(const std::string& path, size_t listCacheBytes = kListCacheBytes);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // About this much of a list is read at a time.
  static constexpr size_t kPieceBytes = 256 * 1024;
  // Lists kept whole, over all three: a list of 100 000 one-time schedules
  // of a line's message each is some 21 MiB.
  static constexpr size_t kListCacheBytes = 24 << 20;

  // `executeAt` is the instant of r.ExecuteAt, which is stored as sent.
  Result<records::OneTimeSchedule> CreateOneTime(const records::OneTimeScheduleCreate& r,
                                                std::chrono::sys_seconds executeAt, Micros now);
  // Lists are in creation order; lists and lookups give the response bodies.
  ListStream ListOneTime(size_t pieceBytes = kPieceBytes) { return {*this, ListStream::Kind::OneTime, pieceBytes}; }
  Result<std::optional<std::string>> GetOneTimeJSON(std::string_view id);
  Result<bool> DeleteOneTime(std::string_view id);

  Result<records::RecurringSchedule> CreateRecurring(const records::RecurringScheduleCreate& r, Micros now);
  ListStream ListRecurring(size_t pieceBytes = kPieceBytes) {
    return {*this, ListStream::Kind::Recurring, pieceBytes};
  }
  Result<std::optional<std::string>> GetRecurringJSON(std::string_view id);
  Result<bool> DeleteRecurring(std::string_view id);

  // Oldest first.
  ListStream ListResults(size_t pieceBytes = kPieceBytes) { return {*this, ListStream::Kind::Results, pieceBytes}; }
  Result<std::optional<std::string>> LatestResultJSON(std::string_view scheduleID);

  // Ids of one-time schedules not yet run whose time has come, earliest
  // first; none while writes are refused, as no run could be recorded.
  Result<std::vector<std::string>> DueOneTime(std::chrono::sys_seconds now);
  // Recurring schedules that have not run in `minute` (minutes since the
  // epoch), of those created after `afterSeq`, in creation order.
  Result<std::vector<RecurringCandidate>> NotRunInMinute(int64_t minute, int64_t afterSeq = 0);
  // Recurring schedules whose last run was in `minute` or later count as
  // not yet run: the clock has been put back past those runs.
  Status ForgetRecurringRunsFrom(int64_t minute);
  // Each writes the result and the mark that the run happened in one
  // transaction; nullopt when it had already happened (or the schedule is gone).
  Result<std::optional<Run>> RecordOneTimeRun(std::string_view id, Micros now);
  Result<std::optional<Run>> RecordRecurringRun(std::string_view id, int64_t minute, Micros now);
  // What became of handing a run to the delivery URL.
  Status RecordDelivery(std::string_view runID, std::string_view outcome);

 private:
  friend class ListStream;
  struct Piece {
    int64_t lastSeq = 0;
    bool done = false;
  };

  // Device and inode of a file, zero for none.
  struct FileID {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileID&) const = default;
  };
  static FileID idOf(const std::string& path);

  // Every statement the store runs.
  enum class Sql : uint8_t {
    InsertOneTime,
    GetOneTime,
    DeleteOneTime,
    ListOneTime,
    InsertRecurring,
    GetRecurring,
    DeleteRecurring,
    ListRecurring,
    LatestResult,
    ListResults,
    DueOneTime,
    NotRunInMinute,
    ReadOneTimeRun,
    MarkOneTimeRun,
    ReadRecurringRun,
    MarkRecurringRun,
    InsertResult,
    ForgetRecurringRuns,
    RecordDelivery,
    Count,  // not a statement: how many there are
  };
  static constexpr size_t kStatements = static_cast<size_t>(Sql::Count);
  // A switch over every name, so a name without its text is a warning (an
  // error in the checked build).
  static std::string textOf(Sql name);

  // Each of them prepared once on the store's connection: made only by
  // preparing every one, so a store has them all from its start.
  class Statements {
   public:
    static Result<Statements> Prepare(sqlite3* db);
    sqlite3_stmt* operator[](Sql name) const { return all_[static_cast<size_t>(name)].get(); }

   private:
    Statements() = default;
    std::array<Statement, kStatements> all_;
  };

  Store(Connection db, Statements statements, std::string path, size_t listCacheBytes)
      : db_(std::move(db)),
        statements_(std::move(statements)),
        path_(std::move(path)),
        walPath_(path_ + "-wal"),
        lists_(listCacheBytes) {}
  // Whether the path and its -wal still name the files opened; once not,
  // logs it and stays false.
  bool stillNamed();
  // Called by SQLite before each commit, that is after every write (all are
  // made under mu_): moves the generation on, and refuses the commit once
  // the files are gone.
  static int beforeCommit(void* store);
  // After a write that is answered: fails when the files lost their names
  // meanwhile, as what was written is lost with them.
  Status confirmWritten();
  // Appends the next records of `list`, joined by commas, to `out` until
  // about its piece's budget is added: from the cache while it holds them
  // for the current generation, else from the tables.
  Result<Piece> listPiece(ListStream& list, std::string& out);
  Result<Piece> readPiece(ListStream::Kind kind, int64_t afterSeq, size_t budget, std::string& out);
  // Hands the piece just read to the cache if `list` is being recorded.
  void recordPiece(ListStream& list, std::string_view rows, const Piece& piece);
  // Inserts under a fresh random id starting with `prefix`; `bind` binds the
  // statement's parameters after the id (?1).
  template <class Record, class Bind>
  Result<Record> insertSchedule(Record made, std::string_view prefix, Sql insert, Bind bind);
  // Inserts the result row with a fresh run id; the caller holds the transaction.
  Status insertResult(records::ExecutionResult& r);
  // Looks up one schedule by id (?1) and gives its JSON, none when there is no such schedule.
  template <class Encode>
  Result<std::optional<std::string>> getJSON(Sql get, std::string_view id, std::string_view what, Encode encode);
  // Deletes the schedule `id` (?1): whether there was one.
  Result<bool> deleteSchedule(Sql remove, std::string_view id, std::string_view what);

  // Declared first, closed last.
  Connection db_;
  Statements statements_;
  std::mutex mu_;
  std::string path_;
  std::string walPath_;
  FileID dbFile_;
  FileID walFile_;
  std::atomic<bool> gone_{false};
  // Under mu_: moved on by every commit, so a list kept at one generation
  // is never found after a write.
  uint64_t generation_ = 0;
  ListCache lists_;
};

}  // namespace quarn::service
