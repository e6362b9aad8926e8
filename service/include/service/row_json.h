// The JSON of list rows written straight into a list piece: the bytes the
// records' own encoders give, without a string per field or per record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::service::rowjson {

struct OneTimeRow {
  std::string_view id, agentID, message, role, executeAt;
  int64_t createdUs;
};
struct RecurringRow {
  std::string_view id, agentID, message, role, cron, lastRun;
  bool hasLastRun;
  int64_t createdUs;
};
struct ResultRow {
  std::string_view scheduleID, scheduleType, runID, agentID, message, executedAt;
};

// Each appends what records::EncodeJSON gives for the record (texts escaped
// as json::AppendJSONString does, runs of bytes that need no escape copied at
// once), and fails as it does for creation years outside 0..9999.
Status Append(std::string& out, const OneTimeRow& r);
Status Append(std::string& out, const RecurringRow& r);
void Append(std::string& out, const ResultRow& r);

}  // namespace quarn::service::rowjson
