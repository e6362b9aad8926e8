#include "service/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sqlite3.h>

#include "common/civil_time.h"
#include "service/log.h"
#include "service/random.h"
#include "service/row_json.h"
#include "service/whole_file.h"

namespace quarn::service {
namespace {

using records::ExecutionResult;
using records::FlexTime;
using records::OneTimeSchedule;
using records::RecurringSchedule;

// Bounds the retries on a taken id, so that repeated collisions end in an error instead of a loop
// under the lock.
constexpr int kIDAttempts = 5;

Error dbError(sqlite3* db, std::string_view what) {
  if (sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK) return Error{std::string(kDatabaseGone)};
  return Error{std::string("database: ") + std::string(what) + ": " + sqlite3_errmsg(db)};
}

// The text of the current row's column `c`, empty for NULL; valid until
// the next step. Read through the column's value: one call into SQLite's
// API, where sqlite3_column_text and sqlite3_column_bytes enter it once
// each (a list of 100 000 reads some 700 000 columns). The value is
// SQLite's "unprotected" kind, safe while one thread at a time uses the
// connection, which the store's lock keeps.
std::string_view columnText(sqlite3_stmt* s, int c) {
  sqlite3_value* v = sqlite3_column_value(s, c);
  // The pointer first: reading it may convert the value, which sets its length.
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

int64_t columnInt64(sqlite3_stmt* s, int c) { return sqlite3_value_int64(sqlite3_column_value(s, c)); }

bool columnIsNull(sqlite3_stmt* s, int c) { return sqlite3_value_type(sqlite3_column_value(s, c)) == SQLITE_NULL; }

// Binds parameters and reads columns of one prepared statement, which it
// borrows for one query; resets it when done.
class Query {
 public:
  Query(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Query& bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int step() { return sqlite3_step(s_); }
  std::string text(int c) const { return std::string(view(c)); }
  // Valid until the next step.
  std::string_view view(int c) const { return columnText(s_, c); }
  int64_t int64(int c) const { return columnInt64(s_, c); }
  sqlite3_stmt* statement() const { return s_; }
  bool isNull(int c) const { return columnIsNull(s_, c); }
  Error error(std::string_view what) const { return dbError(db_, what); }
  // Steps an INSERT: true once done, false when a unique key was taken.
  Result<bool> insert(std::string_view what) {
    if (step() == SQLITE_DONE) return true;
    if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) return false;
    return std::unexpected(error(what));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
};

FlexTime flexFromMicros(int64_t us) {
  using namespace std::chrono;
  const auto t = Micros{microseconds{us}};
  // Rounding down keeps the fraction non-negative before 1970: -1 microsecond becomes second -1
  // plus 999,999,000 nanoseconds.
  const auto secs = floor<seconds>(t);
  return FlexTime{secs, static_cast<int32_t>((t - secs).count() * 1000), seconds{0}};
}

int64_t micros(Micros t) { return t.time_since_epoch().count(); }

// BEGIN IMMEDIATE so a run's check and its mark cannot interleave with another writer.
class Transaction {
 public:
  // Nothing is open until begin() succeeds, so its status has to be checked before any statement
  // runs.
  explicit Transaction(sqlite3* db) : db_(db) {}
  Status begin() {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(dbError(db_, "begin"));
    }
    open_ = true;
    return {};
  }
  Status commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(dbError(db_, "commit"));
    }
    // Reached only on success: after a failed COMMIT the flag stays set and the destructor rolls
    // back.
    open_ = false;
    return {};
  }
  ~Transaction() {
    // Callers return early on errors and rely on this to undo their changes.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// AUTOINCREMENT does not reuse a seq even when the newest row is deleted; list paging and the
// runner's checkedSeq_ need new rows to sort after those already seen. Results carry their own
// copy of agent and message and no foreign key, so they outlast their schedule. IF NOT EXISTS
// leaves existing tables alone: a column edited here does not reach a database that already has
// the table.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS one_time (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  agent_id TEXT NOT NULL,
  message TEXT NOT NULL,
  role TEXT NOT NULL,
  execute_at TEXT NOT NULL,
  execute_unix INTEGER NOT NULL,
  created_us INTEGER NOT NULL,
  executed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS one_time_due ON one_time (executed, execute_unix);
CREATE TABLE IF NOT EXISTS recurring (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  agent_id TEXT NOT NULL,
  message TEXT NOT NULL,
  role TEXT NOT NULL,
  cron TEXT NOT NULL,
  last_run TEXT,
  last_minute INTEGER,
  created_us INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS results (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id TEXT NOT NULL UNIQUE,
  schedule_id TEXT NOT NULL,
  schedule_type TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  message TEXT NOT NULL,
  executed_at TEXT NOT NULL,
  delivery TEXT
);
CREATE INDEX IF NOT EXISTS results_by_schedule ON results (schedule_id, seq);
)sql";

// Columns are read by position in oneTimeJSON and copyRow, so this order must change together with
// them: texts first, then the creation time. List queries append seq.
constexpr const char* kOneTimeColumns = "SELECT id, agent_id, message, role, execute_at, created_us";
constexpr const char* kRecurringColumns = "SELECT id, agent_id, message, role, cron, last_run, created_us";

using View = std::string_view;

// The current row as JSON; its texts are read in place.
Result<std::string> oneTimeJSON(const Query& q) {
  return records::EncodeJSON(records::BasicOneTimeSchedule<View>{q.view(0), q.view(1), q.view(2), q.view(3),
                                                               q.view(4), flexFromMicros(q.int64(5))});
}

Result<std::string> recurringJSON(const Query& q) {
  records::BasicRecurringSchedule<View> r{q.view(0), q.view(1), q.view(2), q.view(3), q.view(4), std::nullopt,
                                         flexFromMicros(q.int64(6))};
  if (!q.isNull(5)) r.LastRun = q.view(5);
  return records::EncodeJSON(r);
}

Result<std::string> resultJSON(const Query& q) {
  return records::EncodeJSON(
      records::BasicExecutionResult<View>{q.view(0), q.view(1), q.view(2), q.view(3), q.view(4), q.view(5)});
}

// Six texts and no creation time. The order differs from that of kInsertResult, which starts with
// the run id.
constexpr const char* kResultColumns = "SELECT schedule_id, schedule_type, run_id, agent_id, message, executed_at";

// Calls `insert` with ids `prefix` and 16 random hex digits until one is
// not taken yet.
template <class Insert>
Status withFreshID(std::string_view prefix, std::string_view idName, Insert insert) {
  for (int attempt = 0; attempt < kIDAttempts; ++attempt) {
    auto hex = RandomHex(8);
    if (!hex) return std::unexpected(hex.error());
    auto done = insert(std::string(prefix) + *hex);
    // Only a false result, meaning the id is taken, leads to another attempt; an error ends the
    // loop.
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  return Fail("database: could not generate a unique " + std::string(idName));
}

// A new database appears whole: its schema is built in memory and written
// out as one file, already marked for WAL (bytes 18 and 19 of the header),
// so no start finds a database without its schema.
Status createDatabase(const std::string& path) {
  sqlite3* opened = nullptr;
  int rc = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  const Connection mem(opened);
  if (rc != SQLITE_OK) return Fail(std::string("database: ") + sqlite3_errstr(rc));
  if (sqlite3_exec(mem.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(dbError(mem.get(), "create schema"));
  }
  sqlite3_int64 size = 0;
  std::unique_ptr<unsigned char, decltype(&sqlite3_free)> image(sqlite3_serialize(mem.get(), "main", &size, 0),
                                                                 sqlite3_free);
  if (!image || size < 100) return Fail("database: cannot serialize the new database");
  image.get()[18] = 2;
  image.get()[19] = 2;
  auto made = CreateWholeFile(path, std::string_view(reinterpret_cast<const char*>(image.get()), static_cast<size_t>(size)));
  if (!made) return FailWrap("cannot create " + path, made.error());
  return {};
}

// Creates the database, or makes an existing one and its journal files
// private to their owner; SQLite gives new -wal and -shm files the mode of
// the database.
Status prepareFile(const std::string& path) {
  if (struct stat st{}; stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail("cannot open " + path + ": " + std::strerror(errno));
    return createDatabase(path);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
      return Fail("cannot make " + file + " private: " + std::strerror(errno));
    }
  }
  return {};
}

// SQLite locks bytes from 2^30 on; a lock there that conflicts with a write
// lock names the process that holds it.
Error heldElsewhere(const std::string& path, const Error& e) {
  std::string who = "another process";
  if (int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1 << 30;
    lock.l_len = 512;
    if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) who += " (pid " + std::to_string(lock.l_pid) + ")";
    close(fd);
  }
  return Error{who + " holds it: " + e.message};
}

Status exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return Fail("database: " + msg);
  }
  return {};
}

Result<Connection> openConnection(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  Connection owned(db);
  if (rc != SQLITE_OK) return Fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  return owned;
}

// The connection's settings and the schema.
Status setUp(sqlite3* db) {
  // Only a start while the previous process is still exiting waits for the lock.
  sqlite3_busy_timeout(db, 1000);
  // The service is the database's only user: with the lock held exclusively
  // (set before WAL starts) the WAL index lives in the heap, so there is no
  // shared-memory file whose pages could fault (SIGBUS) on a full or broken
  // disk, and a second service on the same file is refused rather than
  // running every schedule twice. NORMAL is durable against a crash of the
  // process in WAL mode.
  for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                          "PRAGMA foreign_keys=ON"}) {
    if (auto st = exec(db, sql); !st) return st;
  }
  // Older databases gain what is missing in one transaction.
  Transaction tx(db);
  if (auto st = tx.begin(); !st) return FailWrap("failed to create schema", st.error());
  if (auto st = exec(db, kSchema); !st) return FailWrap("failed to create schema", st.error());
  if (auto st = tx.commit(); !st) return FailWrap("failed to create schema", st.error());
  return {};
}

}  // namespace

void CloseConnection::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void FinalizeStatement::operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }

std::string Store::textOf(Sql name) {
  using std::string;
  switch (name) {
    case Sql::InsertOneTime:
      return "INSERT INTO one_time (id, agent_id, message, role, execute_at, execute_unix, created_us) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    case Sql::GetOneTime:
      return string(kOneTimeColumns) + " FROM one_time WHERE id = ?1";
    case Sql::DeleteOneTime:
      return "DELETE FROM one_time WHERE id = ?1";
    case Sql::ListOneTime:
      return string(kOneTimeColumns) + ", seq FROM one_time WHERE seq > ?1 ORDER BY seq LIMIT ?2";
    case Sql::InsertRecurring:
      return "INSERT INTO recurring (id, agent_id, message, role, cron, created_us) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    case Sql::GetRecurring:
      return string(kRecurringColumns) + " FROM recurring WHERE id = ?1";
    case Sql::DeleteRecurring:
      return "DELETE FROM recurring WHERE id = ?1";
    case Sql::ListRecurring:
      return string(kRecurringColumns) + ", seq FROM recurring WHERE seq > ?1 ORDER BY seq LIMIT ?2";
    case Sql::LatestResult:
      return string(kResultColumns) + " FROM results WHERE schedule_id = ?1 ORDER BY seq DESC LIMIT 1";
    case Sql::ListResults:
      return string(kResultColumns) + ", seq FROM results WHERE seq > ?1 ORDER BY seq LIMIT ?2";
    case Sql::DueOneTime:
      return "SELECT id FROM one_time WHERE executed = 0 AND execute_unix <= ?1 ORDER BY execute_unix, seq";
    case Sql::NotRunInMinute:
      return "SELECT id, cron, created_us, seq FROM recurring "
             "WHERE seq > ?2 AND (last_minute IS NULL OR last_minute < ?1) ORDER BY seq";
    case Sql::ReadOneTimeRun:
      return "SELECT agent_id, message, role FROM one_time WHERE id = ?1 AND executed = 0";
    case Sql::MarkOneTimeRun:
      return "UPDATE one_time SET executed = 1 WHERE id = ?1";
    case Sql::ReadRecurringRun:
      return "SELECT agent_id, message, role FROM recurring "
             "WHERE id = ?1 AND (last_minute IS NULL OR last_minute < ?2)";
    case Sql::MarkRecurringRun:
      return "UPDATE recurring SET last_minute = ?2, last_run = ?3 WHERE id = ?1";
    case Sql::InsertResult:
      return "INSERT INTO results (run_id, schedule_id, schedule_type, agent_id, message, executed_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
    case Sql::ForgetRecurringRuns:
      return "UPDATE recurring SET last_minute = NULL WHERE last_minute >= ?1";
    case Sql::RecordDelivery:
      return "UPDATE results SET delivery = ?2 WHERE run_id = ?1";
    case Sql::Count:
      break;
  }
  std::unreachable();
}

Result<Store::Statements> Store::Statements::Prepare(sqlite3* db) {
  Statements made;
  for (size_t i = 0; i < kStatements; ++i) {
    const std::string sql = textOf(static_cast<Sql>(i));
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    made.all_[i].reset(s);
    if (rc != SQLITE_OK) return std::unexpected(dbError(db, "prepare"));
  }
  return made;
}

Store::FileID Store::idOf(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, size_t listCacheBytes) {
  const std::string lead = "failed to open database " + path;
  if (auto st = prepareFile(path); !st) return FailWrap(lead, st.error());
  const FileID named = idOf(path);
  auto db = openConnection(path);
  if (!db) return FailWrap(lead, db.error());
  if (auto st = setUp(db->get()); !st) {
    const bool held = sqlite3_errcode(db->get()) == SQLITE_BUSY;
    // Closed first: asking who holds the lock opens the file again.
    db->reset();
    return FailWrap(lead, held ? heldElsewhere(path, st.error()) : st.error());
  }
  auto statements = Statements::Prepare(db->get());
  if (!statements) return FailWrap(lead, statements.error());
  std::unique_ptr<Store> store(new Store(std::move(*db), std::move(*statements), path, listCacheBytes));
  store->dbFile_ = idOf(path);
  store->walFile_ = idOf(store->walPath_);
  if (store->dbFile_ != named) return Fail(lead + ": it was moved while being opened");
  sqlite3_commit_hook(store->db_.get(), &Store::beforeCommit, store.get());
  return store;
}

bool Store::stillNamed() {
  if (gone_) return false;
  // A -wal that was not there when the store opened is not watched.
  if (idOf(path_) == dbFile_ && (walFile_ == FileID{} || idOf(walPath_) == walFile_)) return true;
  if (!gone_.exchange(true)) {
    LogLine("error: database file " + path_ + " or its -wal is gone (deleted or replaced while the service runs): " +
            "writes are refused until the service is restarted");
  }
  return false;
}

int Store::beforeCommit(void* store) {
  auto* s = static_cast<Store*>(store);
  ++s->generation_;
  return s->stillNamed() ? 0 : 1;
}

Status Store::confirmWritten() {
  if (stillNamed()) return {};
  return Fail(std::string(kDatabaseGone));
}

template <class Record, class Bind>
Result<Record> Store::insertSchedule(Record made, std::string_view prefix, Sql insert, Bind bind) {
  auto st = withFreshID(prefix, "schedule id", [&](std::string id) -> Result<bool> {
    made.ID = std::move(id);
    Query q(db_.get(), statements_[insert]);
    q.bind(1, made.ID);
    bind(q);
    return q.insert("insert schedule");
  });
  if (!st) return std::unexpected(st.error());
  if (auto ok = confirmWritten(); !ok) return std::unexpected(ok.error());
  return made;
}

Result<bool> ListStream::Next(std::string& piece) {
  piece.clear();
  if (done_) return true;
  if (piece.capacity() < pieceBytes_ + pieceBytes_ / 4) piece.reserve(pieceBytes_ + pieceBytes_ / 4);
  piece.push_back(started_ ? ',' : '[');
  auto made = store_->listPiece(*this, piece);
  if (!made) {
    done_ = true;
    return std::unexpected(made.error());
  }
  // A piece that added no record keeps no separator.
  if (started_ && piece.size() == 1) piece.clear();
  if (made->done) piece.push_back(']');
  started_ = true;
  afterSeq_ = made->lastSeq;
  done_ = made->done;
  return done_;
}

ListStream::ListStream(ListStream&& other) noexcept
    : store_(other.store_),
      kind_(other.kind_),
      pieceBytes_(other.pieceBytes_),
      afterSeq_(other.afterSeq_),
      started_(other.started_),
      done_(other.done_),
      cachedPieces_(other.cachedPieces_),
      fromCache_(other.fromCache_),
      recording_(std::exchange(other.recording_, 0)) {}

ListStream::~ListStream() {
  if (recording_ == 0) return;
  std::lock_guard lock(store_->mu_);
  store_->lists_.abandon(recording_);
}

namespace {

// List rows' columns copied out, so that encoding them needs no lock: the
// texts of all rows one after another in `bytes`, their lengths in `rows`.
struct RawRows {
  struct Row {
    // One-time rows fill only five; the sixth stays zero, so encodeRows can walk all six for each
    // kind.
    std::array<uint32_t, 6> length{};
    // Tells a missing last run from an empty text, as both have length zero.
    bool null5 = false;
    int64_t createdUs = 0;
    int64_t seq = 0;
  };
  std::string bytes;
  std::vector<Row> rows;
};

// A pool thread's rows: kept from piece to piece, so copying them allocates
// nothing once they have room for one piece.
RawRows& scratch() {
  // One buffer per thread can be read after the store's lock is released. The next call on the
  // same thread empties it, so a caller must be done with the earlier rows.
  thread_local RawRows rows;
  rows.bytes.clear();
  rows.rows.clear();
  return rows;
}

// A pool thread's own room for the rows' JSON, copied into the piece at
// once: appended record by record straight into the piece, whose room an I/O
// thread on another core has just sent from, the rows took about three times
// as long to encode (BM_StoreListOneTimeHopping: 44 against 32 ms a list).
std::string& encodeRoom() {
  thread_local std::string room;
  room.clear();
  return room;
}

// Past this, the room grew for a few huge records and is given back.
constexpr size_t kEncodeRoomKept = 4 * Store::kPieceBytes;

// For one-time and recurring rows this is also the index of created_us, which directly follows the
// texts.
int textColumns(ListStream::Kind kind) { return kind == ListStream::Kind::OneTime ? 5 : 6; }

// Copies the current row; returns the bytes it counts against a piece's budget.
size_t copyRow(sqlite3_stmt* s, ListStream::Kind kind, int seqColumn, RawRows& out) {
  RawRows::Row& r = out.rows.emplace_back();
  const int texts = textColumns(kind);
  // Asked before the text is read, which may convert the value.
  r.null5 = kind == ListStream::Kind::Recurring && columnIsNull(s, 5);
  size_t bytes = 0;
  for (int c = 0; c < texts; ++c) {
    const View t = columnText(s, c);
    out.bytes.append(t);
    r.length[static_cast<size_t>(c)] = static_cast<uint32_t>(t.size());
    bytes += t.size();
  }
  if (kind != ListStream::Kind::Results) r.createdUs = columnInt64(s, texts);
  r.seq = columnInt64(s, seqColumn);
  // Six fields of some sixteen bytes of names and quotes each.
  return bytes + 6 * 16;
}

// Encodes rows until about `budget` bytes are added (at least one row);
// returns how many.
Result<size_t> encodeRows(const RawRows& raw, ListStream::Kind kind, size_t budget, std::string& out) {
  // Walks the bytes in the order copyRow wrote them, so lengths are enough to find every text.
  const char* at = raw.bytes.data();
  const size_t start = out.size();
  size_t done = 0;
  for (const auto& r : raw.rows) {
    // Skipped for the first row, so a single row larger than the budget is still sent and paging
    // moves on.
    if (done > 0 && out.size() - start >= budget) break;
    ++done;
    std::array<View, 6> t;
    for (size_t c = 0; c < t.size(); ++c) {
      t[c] = View(at, r.length[c]);
      at += r.length[c];
    }
    // Only between rows; ListStream::Next has already put the separator before the first.
    if (done > 1) out.push_back(',');
    switch (kind) {
      case ListStream::Kind::OneTime:
        if (auto st = rowjson::Append(out, rowjson::OneTimeRow{t[0], t[1], t[2], t[3], t[4], r.createdUs}); !st) {
          return std::unexpected(st.error());
        }
        break;
      case ListStream::Kind::Recurring:
        if (auto st = rowjson::Append(out, rowjson::RecurringRow{t[0], t[1], t[2], t[3], t[4], t[5], !r.null5,
                                                                 r.createdUs});
            !st) {
          return std::unexpected(st.error());
        }
        break;
      case ListStream::Kind::Results:
        rowjson::Append(out, rowjson::ResultRow{t[0], t[1], t[2], t[3], t[4], t[5]});
        break;
    }
  }
  return done;
}

}  // namespace

Result<Store::Piece> Store::listPiece(ListStream& list, std::string& out) {
  {
    std::lock_guard lock(mu_);
    lists_.forgetOlderThan(generation_);
    if (list.fromCache_) {
      const ListCache::Piece* p =
          lists_.find(list.kind_, generation_, list.pieceBytes_, list.cachedPieces_, list.afterSeq_);
      if (p) {
        out.append(p->rows);
        ++list.cachedPieces_;
        return Piece{p->lastSeq, p->done};
      }
      list.fromCache_ = false;
      // Recorded only when read from its start, at the generation the first
      // piece sees.
      if (list.afterSeq_ == 0 && !list.started_) list.recording_ = lists_.begin(list.kind_, generation_, list.pieceBytes_);
    }
  }
  const size_t start = out.size();
  auto made = readPiece(list.kind_, list.afterSeq_, list.pieceBytes_, out);
  if (!made) return made;
  if (list.recording_ != 0) recordPiece(list, std::string_view(out).substr(start), *made);
  return made;
}

void Store::recordPiece(ListStream& list, std::string_view rows, const Piece& piece) {
  ListCache::Piece kept{{}, piece.lastSeq, piece.done};
  {
    std::lock_guard lock(mu_);
    kept.rows = lists_.room();
  }
  // Copied outside the lock; what the cap frees is freed after it.
  ListCache::Freed freed;
  if (kept.rows.capacity() < rows.size()) {
    // A little to spare, so that the next list's pieces, a record longer or
    // shorter, fit the rooms of this one's: a string grown by assigning
    // would take twice its room.
    freed.push_back(std::move(kept.rows));
    kept.rows = std::string();
    kept.rows.reserve(rows.size() + rows.size() / 64);
  }
  kept.rows.assign(rows);
  std::lock_guard lock(mu_);
  // The rows were read at the generation of now if it has not moved since
  // the recording began: the generation only grows.
  if (!lists_.add(list.recording_, generation_, std::move(kept), freed)) list.recording_ = 0;
  if (piece.done) list.recording_ = 0;
}

Result<Store::Piece> Store::readPiece(ListStream::Kind kind, int64_t afterSeq, size_t budget, std::string& out) {
  // Rows per query: enough that small records need few queries.
  constexpr int64_t kRows = 1024;
  const Sql list = kind == ListStream::Kind::OneTime     ? Sql::ListOneTime
                   : kind == ListStream::Kind::Recurring ? Sql::ListRecurring
                                                         : Sql::ListResults;
  const int seqColumn = kind == ListStream::Kind::OneTime ? 6 : kind == ListStream::Kind::Recurring ? 7 : 6;

  // Under the lock the rows are only copied; they are encoded (escaping
  // costs more than copying) once it is free for the other requests: held
  // through the encoding too, two lists being made kept creates waiting
  // several times as long. The budget holds for what is read and for what
  // is encoded.
  Piece piece{afterSeq, false};
  RawRows& raw = scratch();
  {
    std::lock_guard lock(mu_);
    Query q(db_.get(), statements_[list]);
    q.bind(1, afterSeq).bind(2, kRows);
    size_t bytes = 0;
    int rc;
    bool full = false;
    while ((rc = q.step()) == SQLITE_ROW) {
      bytes += copyRow(q.statement(), kind, seqColumn, raw);
      // At least one record, however large; then stop near the budget.
      if (bytes >= budget) {
        full = true;
        break;
      }
    }
    if (!full && rc != SQLITE_DONE) return std::unexpected(q.error("list"));
    piece.done = !full && static_cast<int64_t>(raw.rows.size()) < kRows;
  }
  // Escaping may make the rows far longer than they were read (a "<" takes
  // six bytes): rows beyond the piece's budget are left for the next one.
  std::string& rows = encodeRoom();
  auto encoded = encodeRows(raw, kind, budget, rows);
  if (!encoded) return std::unexpected(encoded.error());
  out.append(rows);
  if (rows.capacity() > kEncodeRoomKept) std::string().swap(rows);
  if (*encoded > 0) piece.lastSeq = raw.rows[*encoded - 1].seq;
  if (*encoded < raw.rows.size()) piece.done = false;
  return piece;
}

Result<OneTimeSchedule> Store::CreateOneTime(const records::OneTimeScheduleCreate& r,
                                             std::chrono::sys_seconds executeAt, Micros now) {
  std::lock_guard lock(mu_);
  return insertSchedule(OneTimeSchedule{"", r.AgentID, r.Message, r.Role, r.ExecuteAt, flexFromMicros(micros(now))},
                        "ot_", Sql::InsertOneTime, [&](Query& q) {
                          q.bind(2, r.AgentID).bind(3, r.Message).bind(4, r.Role).bind(5, r.ExecuteAt);
                          q.bind(6, static_cast<int64_t>(executeAt.time_since_epoch().count())).bind(7, micros(now));
                        });
}

template <class Encode>
Result<std::optional<std::string>> Store::getJSON(Sql get, std::string_view id, std::string_view what,
                                                  Encode encode) {
  std::lock_guard lock(mu_);
  Query q(db_.get(), statements_[get]);
  q.bind(1, id);
  int rc = q.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(q.error(what));
  return encode(q);
}

Result<bool> Store::deleteSchedule(Sql remove, std::string_view id, std::string_view what) {
  std::lock_guard lock(mu_);
  Query q(db_.get(), statements_[remove]);
  q.bind(1, id);
  if (q.step() != SQLITE_DONE) return std::unexpected(q.error(what));
  if (auto ok = confirmWritten(); !ok) return std::unexpected(ok.error());
  return sqlite3_changes(db_.get()) > 0;
}

Result<std::optional<std::string>> Store::GetOneTimeJSON(std::string_view id) {
  return getJSON(Sql::GetOneTime, id, "get one-time schedule", oneTimeJSON);
}

Result<bool> Store::DeleteOneTime(std::string_view id) {
  return deleteSchedule(Sql::DeleteOneTime, id, "delete one-time schedule");
}

Result<RecurringSchedule> Store::CreateRecurring(const records::RecurringScheduleCreate& r, Micros now) {
  std::lock_guard lock(mu_);
  return insertSchedule(RecurringSchedule{"", r.AgentID, r.Message, r.Role, r.CronString, std::nullopt,
                                          flexFromMicros(micros(now))},
                        "rc_", Sql::InsertRecurring, [&](Query& q) {
                          q.bind(2, r.AgentID).bind(3, r.Message).bind(4, r.Role).bind(5, r.CronString);
                          q.bind(6, micros(now));
                        });
}

Result<std::optional<std::string>> Store::GetRecurringJSON(std::string_view id) {
  return getJSON(Sql::GetRecurring, id, "get recurring schedule", recurringJSON);
}

Result<bool> Store::DeleteRecurring(std::string_view id) {
  return deleteSchedule(Sql::DeleteRecurring, id, "delete recurring schedule");
}

Result<std::optional<std::string>> Store::LatestResultJSON(std::string_view scheduleID) {
  return getJSON(Sql::LatestResult, scheduleID, "get result", resultJSON);
}

Result<std::vector<std::string>> Store::DueOneTime(std::chrono::sys_seconds now) {
  std::lock_guard lock(mu_);
  if (gone_) return std::vector<std::string>{};
  Query q(db_.get(), statements_[Sql::DueOneTime]);
  q.bind(1, static_cast<int64_t>(now.time_since_epoch().count()));
  std::vector<std::string> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.text(0));
  if (rc != SQLITE_DONE) return std::unexpected(q.error("find due schedules"));
  return out;
}

Result<std::vector<RecurringCandidate>> Store::NotRunInMinute(int64_t minute, int64_t afterSeq) {
  std::lock_guard lock(mu_);
  Query q(db_.get(), statements_[Sql::NotRunInMinute]);
  q.bind(1, minute).bind(2, afterSeq);
  std::vector<RecurringCandidate> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    out.push_back(RecurringCandidate{q.text(0), q.text(1), civil::FloorDiv(q.int64(2), 60'000'000), q.int64(3)});
  }
  if (rc != SQLITE_DONE) return std::unexpected(q.error("find recurring schedules"));
  return out;
}

Status Store::insertResult(ExecutionResult& r) {
  return withFreshID("run_", "run id", [&](std::string id) -> Result<bool> {
    r.RunID = std::move(id);
    Query q(db_.get(), statements_[Sql::InsertResult]);
    q.bind(1, r.RunID).bind(2, r.ScheduleID).bind(3, r.ScheduleType).bind(4, r.AgentID).bind(5, r.Message);
    q.bind(6, r.ExecutedAt);
    return q.insert("insert result");
  });
}

Result<std::optional<Run>> Store::RecordOneTimeRun(std::string_view id, Micros now) {
  std::lock_guard lock(mu_);
  Transaction tx(db_.get());
  if (auto st = tx.begin(); !st) return std::unexpected(st.error());
  Run run;
  {
    Query q(db_.get(), statements_[Sql::ReadOneTimeRun]);
    q.bind(1, id);
    int rc = q.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(q.error("read one-time schedule"));
    run.result = ExecutionResult{std::string(id), "one-time", "", q.text(0), q.text(1), FormatUTC(now)};
    run.role = q.text(2);
  }
  {
    Query q(db_.get(), statements_[Sql::MarkOneTimeRun]);
    q.bind(1, id);
    if (q.step() != SQLITE_DONE) return std::unexpected(q.error("mark one-time schedule"));
  }
  if (auto st = insertResult(run.result); !st) return std::unexpected(st.error());
  if (auto st = tx.commit(); !st) return std::unexpected(st.error());
  return run;
}

Result<std::optional<Run>> Store::RecordRecurringRun(std::string_view id, int64_t minute, Micros now) {
  std::lock_guard lock(mu_);
  Transaction tx(db_.get());
  if (auto st = tx.begin(); !st) return std::unexpected(st.error());
  Run run;
  {
    Query q(db_.get(), statements_[Sql::ReadRecurringRun]);
    q.bind(1, id).bind(2, minute);
    int rc = q.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(q.error("read recurring schedule"));
    run.result = ExecutionResult{std::string(id), "recurring", "", q.text(0), q.text(1), FormatUTC(now)};
    run.role = q.text(2);
  }
  {
    Query q(db_.get(), statements_[Sql::MarkRecurringRun]);
    q.bind(1, id).bind(2, minute).bind(3, run.result.ExecutedAt);
    if (q.step() != SQLITE_DONE) return std::unexpected(q.error("mark recurring schedule"));
  }
  if (auto st = insertResult(run.result); !st) return std::unexpected(st.error());
  if (auto st = tx.commit(); !st) return std::unexpected(st.error());
  return run;
}

Status Store::ForgetRecurringRunsFrom(int64_t minute) {
  std::lock_guard lock(mu_);
  Query q(db_.get(), statements_[Sql::ForgetRecurringRuns]);
  q.bind(1, minute);
  if (q.step() != SQLITE_DONE) return std::unexpected(q.error("forget recurring runs"));
  return {};
}

Status Store::RecordDelivery(std::string_view runID, std::string_view outcome) {
  std::lock_guard lock(mu_);
  Query q(db_.get(), statements_[Sql::RecordDelivery]);
  q.bind(1, runID).bind(2, outcome);
  if (q.step() != SQLITE_DONE) return std::unexpected(q.error("record delivery"));
  return {};
}

}  // namespace quarn::service
