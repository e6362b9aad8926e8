// The service's durable state: schedules and execution results in SQLite.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/types.h"
#include "common/error.h"
#include "service/timefmt.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quarn::service {

// One execution as the runner records it, with what delivery needs.
struct Run {
  client::ExecutionResult result;
  std::string role;
};

// A recurring schedule the runner may have to run in the current minute.
struct RecurringCandidate {
  std::string id;
  std::string cron;
  int64_t createdMinute;  // minutes since the epoch
};

class Store {
 public:
  // Opens (creating if needed) the database at `path`, in WAL mode. The
  // database and its -wal and -shm files are readable by their owner only.
  static Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // `executeAt` is the instant of r.ExecuteAt, which is stored as sent.
  Result<client::OneTimeSchedule> CreateOneTime(const client::OneTimeScheduleCreate& r,
                                                std::chrono::sys_seconds executeAt, Micros now);
  // Lists are in creation order; the *JSON forms are the response bodies.
  Result<std::vector<client::OneTimeSchedule>> ListOneTime();
  Result<std::string> ListOneTimeJSON();
  Result<std::optional<client::OneTimeSchedule>> GetOneTime(std::string_view id);
  Result<std::optional<std::string>> GetOneTimeJSON(std::string_view id);
  Result<bool> DeleteOneTime(std::string_view id);

  Result<client::RecurringSchedule> CreateRecurring(const client::RecurringScheduleCreate& r, Micros now);
  Result<std::vector<client::RecurringSchedule>> ListRecurring();
  Result<std::string> ListRecurringJSON();
  Result<std::optional<client::RecurringSchedule>> GetRecurring(std::string_view id);
  Result<std::optional<std::string>> GetRecurringJSON(std::string_view id);
  Result<bool> DeleteRecurring(std::string_view id);

  // Oldest first.
  Result<std::vector<client::ExecutionResult>> ListResults();
  Result<std::string> ListResultsJSON();
  Result<std::optional<client::ExecutionResult>> LatestResult(std::string_view scheduleID);
  Result<std::optional<std::string>> LatestResultJSON(std::string_view scheduleID);

  // Ids of one-time schedules not yet run whose time has come, earliest first.
  Result<std::vector<std::string>> DueOneTime(std::chrono::sys_seconds now);
  // Recurring schedules that have not run in `minute` (minutes since the epoch).
  Result<std::vector<RecurringCandidate>> NotRunInMinute(int64_t minute);
  // Each writes the result and the mark that the run happened in one
  // transaction; nullopt when it had already happened (or the schedule is gone).
  Result<std::optional<Run>> RecordOneTimeRun(std::string_view id, Micros now);
  Result<std::optional<Run>> RecordRecurringRun(std::string_view id, int64_t minute, Micros now);
  // What became of handing a run to the delivery URL.
  Status RecordDelivery(std::string_view runID, std::string_view outcome);

 private:
  // Schedules are also held in memory, each with its encoded JSON, so lists
  // and lookups cost no query; the database stays the source of truth and is
  // written first.
  template <class Record>
  struct Cache {
    struct Entry {
      Record record;
      std::string json;
    };
    std::map<int64_t, Entry> bySeq;
    std::unordered_map<std::string, int64_t> seqByID;
  };

  explicit Store(sqlite3* db) : db_(db) {}
  // Inserts `made` under a fresh random id starting with `prefix` and caches
  // it; `bind` binds the statement's parameters after the id (?1).
  template <class Record, class Bind>
  Result<Record> insertSchedule(Cache<Record>& cache, Record made, std::string_view prefix, const char* sql,
                                Bind bind);
  Status load();
  Status exec(const char* sql);
  // Statements are prepared once and reused; keys are the SQL literals.
  Result<sqlite3_stmt*> prepared(const char* sql);

  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
  Cache<client::OneTimeSchedule> oneTime_;
  Cache<client::RecurringSchedule> recurring_;
  std::mutex mu_;
};

}  // namespace quarn::service
