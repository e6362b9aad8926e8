// The records exchanged with the scheduling service and their JSON forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"

namespace quarn::client {

// A creation time as the service wrote it: the instant (whole seconds since
// the epoch plus nanoseconds) and the zone offset it was written in. Its zero
// value is 0001-01-01T00:00:00Z.
struct FlexTime {
  std::chrono::sys_seconds seconds = std::chrono::sys_days{std::chrono::year{1} / 1 / 1};
  int32_t nanos = 0;                       // 0 .. 999999999
  std::chrono::seconds offset{0};          // east of UTC

  // Decodes the raw JSON text of a created_at value.
  static Result<FlexTime> UnmarshalJSON(std::string_view raw);
  // RFC 3339 JSON string; fails for years outside 0..9999.
  Result<std::string> MarshalJSON() const;

  // The wall clock in the zone the value carries.
  std::chrono::local_seconds Local() const {
    return std::chrono::local_seconds{seconds.time_since_epoch() + offset};
  }
  bool operator==(const FlexTime&) const = default;
};

struct OneTimeScheduleCreate {
  std::string AgentID;     // agent_id
  std::string Message;     // message
  std::string Role;        // role
  std::string ExecuteAt;   // execute_at
};

struct RecurringScheduleCreate {
  std::string AgentID;     // agent_id
  std::string Message;     // message
  std::string Role;        // role
  std::string CronString;  // cron
};

struct OneTimeSchedule {
  std::string ID;          // id
  std::string AgentID;     // agent_id
  std::string Message;     // message
  std::string Role;        // role
  std::string ExecuteAt;   // execute_at
  FlexTime CreatedAt;      // created_at
};

struct RecurringSchedule {
  std::string ID;                      // id
  std::string AgentID;                 // agent_id
  std::string Message;                 // message
  std::string Role;                    // role
  std::string CronString;              // cron
  std::optional<std::string> LastRun;  // last_run, left out when absent
  FlexTime CreatedAt;                  // created_at
};

struct ExecutionResult {
  std::string ScheduleID;    // schedule_id
  std::string ScheduleType;  // schedule_type
  std::string RunID;         // run_id
  std::string AgentID;       // agent_id
  std::string Message;       // message
  std::string ExecutedAt;    // executed_at
};

// Strings in the service's escaping (quotes included).
using json::AppendJSONString;

// Request bodies: one line, fields in declaration order, every field present.
std::string EncodeJSON(const OneTimeScheduleCreate& r);
std::string EncodeJSON(const RecurringScheduleCreate& r);
// Response records, as the local service writes them (same string rules;
// created_at through MarshalJSON, last_run left out when absent).
Result<std::string> EncodeJSON(const OneTimeSchedule& r);
Result<std::string> EncodeJSON(const RecurringSchedule& r);
std::string EncodeJSON(const ExecutionResult& r);

// Response decoding with the lenient rules (case-insensitive keys, later
// duplicate wins, null handling, created_at through FlexTime).
Result<OneTimeSchedule> DecodeOneTimeSchedule(std::string_view json);
Result<RecurringSchedule> DecodeRecurringSchedule(std::string_view json);
Result<ExecutionResult> DecodeExecutionResult(std::string_view json);
Result<std::vector<OneTimeSchedule>> DecodeOneTimeScheduleList(std::string_view json);
Result<std::vector<RecurringSchedule>> DecodeRecurringScheduleList(std::string_view json);
Result<std::vector<ExecutionResult>> DecodeExecutionResultList(std::string_view json);
// Request bodies, as the local service reads them (same rules).
Result<OneTimeScheduleCreate> DecodeOneTimeScheduleCreate(std::string_view json);
Result<RecurringScheduleCreate> DecodeRecurringScheduleCreate(std::string_view json);

}  // namespace quarn::client
