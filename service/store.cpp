#include "service/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/civil_time.h"
#include "service/random.h"

namespace quarn::service {
namespace {

using client::ExecutionResult;
using client::FlexTime;
using client::OneTimeSchedule;
using client::RecurringSchedule;

constexpr int kIDAttempts = 5;

Error dbError(sqlite3* db, std::string_view what) {
  return Error{std::string("database: ") + std::string(what) + ": " + sqlite3_errmsg(db)};
}

// Binds parameters and reads columns of one cached statement; resets it when done.
class Query {
 public:
  Query(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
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
  std::string text(int c) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  int64_t int64(int c) const { return sqlite3_column_int64(s_, c); }
  bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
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
  const auto secs = floor<seconds>(t);
  return FlexTime{secs, static_cast<int32_t>((t - secs).count() * 1000), seconds{0}};
}

int64_t micros(Micros t) { return t.time_since_epoch().count(); }

// BEGIN IMMEDIATE so a run's check and its mark cannot interleave with another writer.
class Transaction {
 public:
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
    open_ = false;
    return {};
  }
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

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

constexpr const char* kOneTimeColumns = "SELECT id, agent_id, message, role, execute_at, created_us";
constexpr const char* kRecurringColumns = "SELECT id, agent_id, message, role, cron, last_run, created_us";

OneTimeSchedule readOneTime(const Query& q) {
  return OneTimeSchedule{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), flexFromMicros(q.int64(5))};
}

RecurringSchedule readRecurring(const Query& q) {
  RecurringSchedule r{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), std::nullopt,
                      flexFromMicros(q.int64(6))};
  if (!q.isNull(5)) r.LastRun = q.text(5);
  return r;
}

ExecutionResult readResult(const Query& q) {
  return ExecutionResult{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)};
}

// Calls `insert` with ids `prefix` and 16 random hex digits until one is
// not taken yet.
template <class Insert>
Status withFreshID(std::string_view prefix, std::string_view idName, Insert insert) {
  for (int attempt = 0; attempt < kIDAttempts; ++attempt) {
    auto hex = RandomHex(8);
    if (!hex) return std::unexpected(hex.error());
    auto done = insert(std::string(prefix) + *hex);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  return Fail("database: could not generate a unique " + std::string(idName));
}

// Creates the database file private to its owner, or makes an existing one
// and its journal files so; SQLite gives new -wal and -shm files the mode of
// the database.
Status makePrivate(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot create " + path + ": " + std::strerror(errno));
  close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
      return Fail("cannot make " + file + " private: " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  if (auto st = makePrivate(path); !st) return FailWrap("failed to open database " + path, st.error());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Fail("failed to open database " + path + ": " + msg);
  }
  std::unique_ptr<Store> store(new Store(db));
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
    if (auto st = store->exec(sql); !st) return FailWrap("failed to open database " + path, st.error());
  }
  {
    Transaction tx(db);
    if (auto st = tx.begin(); !st) return FailWrap("failed to create schema", st.error());
    if (auto st = store->exec(kSchema); !st) return FailWrap("failed to create schema", st.error());
    if (auto st = tx.commit(); !st) return FailWrap("failed to create schema", st.error());
  }
  if (auto st = store->load(); !st) return FailWrap("failed to load " + path, st.error());
  return store;
}

Store::~Store() {
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

Status Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return Fail("database: " + msg);
  }
  return {};
}

Result<sqlite3_stmt*> Store::prepared(const char* sql) {
  if (auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    return std::unexpected(dbError(db_, "prepare"));
  }
  stmts_.emplace(sql, s);
  return s;
}

#define QUARN_QUERY(q, sql)                          \
  auto q##_stmt = prepared(sql);                     \
  if (!q##_stmt) return std::unexpected(q##_stmt.error()); \
  Query q(db_, *q##_stmt)

namespace {

template <class C, class R>
void cachePut(C& cache, int64_t seq, R record, std::string json) {
  cache.seqByID[record.ID] = seq;
  cache.bySeq[seq] = {std::move(record), std::move(json)};
}

template <class C>
std::string cacheJSON(const C& cache) {
  size_t size = 2 + cache.bySeq.size();
  for (const auto& [seq, e] : cache.bySeq) size += e.json.size();
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (const auto& [seq, e] : cache.bySeq) {
    if (out.size() > 1) out.push_back(',');
    out += e.json;
  }
  out.push_back(']');
  return out;
}

template <class C>
auto cacheList(const C& cache) {
  std::vector<decltype(cache.bySeq.begin()->second.record)> out;
  out.reserve(cache.bySeq.size());
  for (const auto& [seq, e] : cache.bySeq) out.push_back(e.record);
  return out;
}

template <class C>
auto cacheGet(const C& cache, std::string_view id) -> std::optional<decltype(cache.bySeq.begin()->second.record)> {
  auto it = cache.seqByID.find(std::string(id));
  if (it == cache.seqByID.end()) return std::nullopt;
  return cache.bySeq.at(it->second).record;
}

template <class C>
std::optional<std::string> cacheGetJSON(const C& cache, std::string_view id) {
  auto it = cache.seqByID.find(std::string(id));
  if (it == cache.seqByID.end()) return std::nullopt;
  return cache.bySeq.at(it->second).json;
}

template <class C>
void cacheErase(C& cache, std::string_view id) {
  auto it = cache.seqByID.find(std::string(id));
  if (it == cache.seqByID.end()) return;
  cache.bySeq.erase(it->second);
  cache.seqByID.erase(it);
}

}  // namespace

Status Store::load() {
  {
    static const std::string sql = std::string(kOneTimeColumns) + ", seq FROM one_time ORDER BY seq";
    QUARN_QUERY(q, sql.c_str());
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      auto r = readOneTime(q);
      auto json = client::EncodeJSON(r);
      if (!json) return FailWrap("schedule " + r.ID, json.error());
      cachePut(oneTime_, q.int64(6), std::move(r), std::move(*json));
    }
    if (rc != SQLITE_DONE) return std::unexpected(q.error("load one-time schedules"));
  }
  static const std::string sql = std::string(kRecurringColumns) + ", seq FROM recurring ORDER BY seq";
  QUARN_QUERY(q, sql.c_str());
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    auto r = readRecurring(q);
    auto json = client::EncodeJSON(r);
    if (!json) return FailWrap("schedule " + r.ID, json.error());
    cachePut(recurring_, q.int64(7), std::move(r), std::move(*json));
  }
  if (rc != SQLITE_DONE) return std::unexpected(q.error("load recurring schedules"));
  return {};
}

template <class Record, class Bind>
Result<Record> Store::insertSchedule(Cache<Record>& cache, Record made, std::string_view prefix, const char* sql,
                                     Bind bind) {
  std::string json;
  int64_t seq = 0;
  auto st = withFreshID(prefix, "schedule id", [&](std::string id) -> Result<bool> {
    made.ID = std::move(id);
    auto encoded = client::EncodeJSON(made);
    if (!encoded) return std::unexpected(encoded.error());
    json = std::move(*encoded);
    QUARN_QUERY(q, sql);
    q.bind(1, made.ID);
    bind(q);
    auto done = q.insert("insert schedule");
    if (done && *done) seq = sqlite3_last_insert_rowid(db_);
    return done;
  });
  if (!st) return std::unexpected(st.error());
  cachePut(cache, seq, made, std::move(json));
  return made;
}

Result<OneTimeSchedule> Store::CreateOneTime(const client::OneTimeScheduleCreate& r,
                                             std::chrono::sys_seconds executeAt, Micros now) {
  std::lock_guard lock(mu_);
  return insertSchedule(oneTime_,
                        OneTimeSchedule{"", r.AgentID, r.Message, r.Role, r.ExecuteAt, flexFromMicros(micros(now))},
                        "ot_",
                        "INSERT INTO one_time (id, agent_id, message, role, execute_at, execute_unix, created_us) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        [&](Query& q) {
                          q.bind(2, r.AgentID).bind(3, r.Message).bind(4, r.Role).bind(5, r.ExecuteAt);
                          q.bind(6, static_cast<int64_t>(executeAt.time_since_epoch().count())).bind(7, micros(now));
                        });
}

Result<std::vector<OneTimeSchedule>> Store::ListOneTime() {
  std::lock_guard lock(mu_);
  return cacheList(oneTime_);
}

Result<std::string> Store::ListOneTimeJSON() {
  std::lock_guard lock(mu_);
  return cacheJSON(oneTime_);
}

Result<std::optional<OneTimeSchedule>> Store::GetOneTime(std::string_view id) {
  std::lock_guard lock(mu_);
  return cacheGet(oneTime_, id);
}

Result<std::optional<std::string>> Store::GetOneTimeJSON(std::string_view id) {
  std::lock_guard lock(mu_);
  return cacheGetJSON(oneTime_, id);
}

Result<bool> Store::DeleteOneTime(std::string_view id) {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q, "DELETE FROM one_time WHERE id = ?1");
  q.bind(1, id);
  if (q.step() != SQLITE_DONE) return std::unexpected(q.error("delete one-time schedule"));
  cacheErase(oneTime_, id);
  return sqlite3_changes(db_) > 0;
}

Result<RecurringSchedule> Store::CreateRecurring(const client::RecurringScheduleCreate& r, Micros now) {
  std::lock_guard lock(mu_);
  return insertSchedule(recurring_,
                        RecurringSchedule{"", r.AgentID, r.Message, r.Role, r.CronString, std::nullopt,
                                          flexFromMicros(micros(now))},
                        "rc_",
                        "INSERT INTO recurring (id, agent_id, message, role, cron, created_us) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        [&](Query& q) {
                          q.bind(2, r.AgentID).bind(3, r.Message).bind(4, r.Role).bind(5, r.CronString);
                          q.bind(6, micros(now));
                        });
}

Result<std::vector<RecurringSchedule>> Store::ListRecurring() {
  std::lock_guard lock(mu_);
  return cacheList(recurring_);
}

Result<std::string> Store::ListRecurringJSON() {
  std::lock_guard lock(mu_);
  return cacheJSON(recurring_);
}

Result<std::optional<RecurringSchedule>> Store::GetRecurring(std::string_view id) {
  std::lock_guard lock(mu_);
  return cacheGet(recurring_, id);
}

Result<std::optional<std::string>> Store::GetRecurringJSON(std::string_view id) {
  std::lock_guard lock(mu_);
  return cacheGetJSON(recurring_, id);
}

Result<bool> Store::DeleteRecurring(std::string_view id) {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q, "DELETE FROM recurring WHERE id = ?1");
  q.bind(1, id);
  if (q.step() != SQLITE_DONE) return std::unexpected(q.error("delete recurring schedule"));
  cacheErase(recurring_, id);
  return sqlite3_changes(db_) > 0;
}

Result<std::vector<ExecutionResult>> Store::ListResults() {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q,
              "SELECT schedule_id, schedule_type, run_id, agent_id, message, executed_at FROM results "
              "ORDER BY seq");
  std::vector<ExecutionResult> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(readResult(q));
  if (rc != SQLITE_DONE) return std::unexpected(q.error("list results"));
  return out;
}

Result<std::string> Store::ListResultsJSON() {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q,
              "SELECT schedule_id, schedule_type, run_id, agent_id, message, executed_at FROM results "
              "ORDER BY seq");
  std::string out = "[";
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    if (out.size() > 1) out.push_back(',');
    out += client::EncodeJSON(readResult(q));
  }
  if (rc != SQLITE_DONE) return std::unexpected(q.error("list results"));
  out.push_back(']');
  return out;
}

Result<std::optional<ExecutionResult>> Store::LatestResult(std::string_view scheduleID) {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q,
              "SELECT schedule_id, schedule_type, run_id, agent_id, message, executed_at FROM results "
              "WHERE schedule_id = ?1 ORDER BY seq DESC LIMIT 1");
  q.bind(1, scheduleID);
  int rc = q.step();
  if (rc == SQLITE_ROW) return readResult(q);
  if (rc != SQLITE_DONE) return std::unexpected(q.error("get result"));
  return std::nullopt;
}

Result<std::optional<std::string>> Store::LatestResultJSON(std::string_view scheduleID) {
  auto found = LatestResult(scheduleID);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  return client::EncodeJSON(**found);
}

Result<std::vector<std::string>> Store::DueOneTime(std::chrono::sys_seconds now) {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q, "SELECT id FROM one_time WHERE executed = 0 AND execute_unix <= ?1 ORDER BY execute_unix, seq");
  q.bind(1, static_cast<int64_t>(now.time_since_epoch().count()));
  std::vector<std::string> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.text(0));
  if (rc != SQLITE_DONE) return std::unexpected(q.error("find due schedules"));
  return out;
}

Result<std::vector<RecurringCandidate>> Store::NotRunInMinute(int64_t minute) {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q,
              "SELECT id, cron, created_us FROM recurring WHERE last_minute IS NULL OR last_minute < ?1 ORDER BY seq");
  q.bind(1, minute);
  std::vector<RecurringCandidate> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    out.push_back(RecurringCandidate{q.text(0), q.text(1), civil::FloorDiv(q.int64(2), 60'000'000)});
  }
  if (rc != SQLITE_DONE) return std::unexpected(q.error("find recurring schedules"));
  return out;
}

namespace {

// Inserts the result row with a fresh run id; the caller holds the transaction.
Status insertResult(sqlite3* db, sqlite3_stmt* stmt, ExecutionResult& r) {
  return withFreshID("run_", "run id", [&](std::string id) {
    r.RunID = std::move(id);
    Query q(db, stmt);
    q.bind(1, r.RunID).bind(2, r.ScheduleID).bind(3, r.ScheduleType).bind(4, r.AgentID).bind(5, r.Message);
    q.bind(6, r.ExecutedAt);
    return q.insert("insert result");
  });
}

constexpr const char* kInsertResult =
    "INSERT INTO results (run_id, schedule_id, schedule_type, agent_id, message, executed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

}  // namespace

Result<std::optional<Run>> Store::RecordOneTimeRun(std::string_view id, Micros now) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (auto st = tx.begin(); !st) return std::unexpected(st.error());
  Run run;
  {
    QUARN_QUERY(q, "SELECT agent_id, message, role FROM one_time WHERE id = ?1 AND executed = 0");
    q.bind(1, id);
    int rc = q.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(q.error("read one-time schedule"));
    run.result = ExecutionResult{std::string(id), "one-time", "", q.text(0), q.text(1), FormatUTC(now)};
    run.role = q.text(2);
  }
  {
    QUARN_QUERY(q, "UPDATE one_time SET executed = 1 WHERE id = ?1");
    q.bind(1, id);
    if (q.step() != SQLITE_DONE) return std::unexpected(q.error("mark one-time schedule"));
  }
  auto ins = prepared(kInsertResult);
  if (!ins) return std::unexpected(ins.error());
  if (auto st = insertResult(db_, *ins, run.result); !st) return std::unexpected(st.error());
  if (auto st = tx.commit(); !st) return std::unexpected(st.error());
  return run;
}

Result<std::optional<Run>> Store::RecordRecurringRun(std::string_view id, int64_t minute, Micros now) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (auto st = tx.begin(); !st) return std::unexpected(st.error());
  Run run;
  {
    QUARN_QUERY(q,
                "SELECT agent_id, message, role FROM recurring "
                "WHERE id = ?1 AND (last_minute IS NULL OR last_minute < ?2)");
    q.bind(1, id).bind(2, minute);
    int rc = q.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(q.error("read recurring schedule"));
    run.result = ExecutionResult{std::string(id), "recurring", "", q.text(0), q.text(1), FormatUTC(now)};
    run.role = q.text(2);
  }
  {
    QUARN_QUERY(q, "UPDATE recurring SET last_minute = ?2, last_run = ?3 WHERE id = ?1");
    q.bind(1, id).bind(2, minute).bind(3, run.result.ExecutedAt);
    if (q.step() != SQLITE_DONE) return std::unexpected(q.error("mark recurring schedule"));
  }
  auto ins = prepared(kInsertResult);
  if (!ins) return std::unexpected(ins.error());
  if (auto st = insertResult(db_, *ins, run.result); !st) return std::unexpected(st.error());
  if (auto st = tx.commit(); !st) return std::unexpected(st.error());
  if (auto it = recurring_.seqByID.find(std::string(id)); it != recurring_.seqByID.end()) {
    auto& entry = recurring_.bySeq.at(it->second);
    entry.record.LastRun = run.result.ExecutedAt;
    // The encoding succeeded at creation and only last_run, a plain text, changed.
    if (auto json = client::EncodeJSON(entry.record)) entry.json = std::move(*json);
  }
  return run;
}

Status Store::RecordDelivery(std::string_view runID, std::string_view outcome) {
  std::lock_guard lock(mu_);
  QUARN_QUERY(q, "UPDATE results SET delivery = ?2 WHERE run_id = ?1");
  q.bind(1, runID).bind(2, outcome);
  if (q.step() != SQLITE_DONE) return std::unexpected(q.error("record delivery"));
  return {};
}

}  // namespace quarn::service
