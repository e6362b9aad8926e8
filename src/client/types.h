// The records exchanged with the scheduling service and their JSON forms.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/body_sink.h"
#include "common/error.h"
#include "common/json_writer.h"

namespace quarn::client {

// A creation time as the service wrote it: the instant (whole seconds since
// the epoch plus nanoseconds) and the zone offset it was written in. Its zero
// value is 0001-01-01T00:00:00Z.
struct FlexTime {
  std::chrono::sys_seconds seconds = std::chrono::sys_days{std::chrono::year{1} / 1 / 1};
  int32_t nanos = 0;                       // 0 .. 999999999
  // East of UTC; 32 bits keep the whole value at 16 bytes, which a list of
  // a hundred thousand records notices.
  std::chrono::duration<int32_t> offset{0};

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

// The three response records. Each kind is declared once with its text type
// as a parameter: std::string where a record owns its text (single-record
// replies, the local service's store), std::string_view in a list, whose
// records point into the response body the list holds.
template <class Text>
struct BasicOneTimeSchedule {
  Text ID;                 // id
  Text AgentID;            // agent_id
  Text Message;            // message
  Text Role;               // role
  Text ExecuteAt;          // execute_at
  FlexTime CreatedAt;      // created_at
};

template <class Text>
struct BasicRecurringSchedule {
  Text ID;                       // id
  Text AgentID;                  // agent_id
  Text Message;                  // message
  Text Role;                     // role
  Text CronString;               // cron
  std::optional<Text> LastRun;   // last_run, left out when absent
  FlexTime CreatedAt;            // created_at
};

template <class Text>
struct BasicExecutionResult {
  Text ScheduleID;    // schedule_id
  Text ScheduleType;  // schedule_type
  Text RunID;         // run_id
  Text AgentID;       // agent_id
  Text Message;       // message
  Text ExecutedAt;    // executed_at
};

using OneTimeSchedule = BasicOneTimeSchedule<std::string>;
using RecurringSchedule = BasicRecurringSchedule<std::string>;
using ExecutionResult = BasicExecutionResult<std::string>;

// Texts that a repair made longer than their JSON form (each invalid byte
// becomes the three bytes of U+FFFD), in a few blocks that never move.
class TextArena {
 public:
  std::string_view Keep(std::string_view text);
  bool Holds(const char* p) const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> sizes_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

template <class R>
struct ListDecoder;

// A decoded list response. Its records' texts are views into the response
// body, which the list holds (escaped strings unescaped in place), or into
// its arena; both live as long as the list, and moving the list moves
// neither. An empty list holds nothing.
template <class R>
class RecordList {
 public:
  using value_type = R;

  std::size_t size() const { return parts_ ? parts_->records.size() : 0; }
  bool empty() const { return size() == 0; }
  R* data() { return parts_ ? parts_->records.data() : nullptr; }
  const R* data() const { return parts_ ? parts_->records.data() : nullptr; }
  R* begin() { return parts_ ? parts_->records.data() : nullptr; }
  R* end() { return begin() + size(); }
  const R* begin() const { return parts_ ? parts_->records.data() : nullptr; }
  const R* end() const { return begin() + size(); }
  R& operator[](std::size_t i) { return parts_->records[i]; }
  const R& operator[](std::size_t i) const { return parts_->records[i]; }
  R& front() { return parts_->records.front(); }
  const R& front() const { return parts_->records.front(); }
  R& back() { return parts_->records.back(); }
  const R& back() const { return parts_->records.back(); }

  // The bytes of `text` as memory of this list that may be rewritten in
  // place (a cut for a table, say): its own bytes when it lies in the list,
  // otherwise a copy in the list's arena.
  std::span<char> Writable(std::string_view text);

 private:
  friend struct ListDecoder<R>;
  struct Parts {
    std::string body;
    TextArena arena;
    std::vector<R> records;
  };
  std::unique_ptr<Parts> parts_;
};

template <class R>
std::span<char> RecordList<R>::Writable(std::string_view text) {
  if (text.empty()) return {};
  if (!parts_) parts_ = std::make_unique<Parts>();
  const std::string& body = parts_->body;
  const bool inBody = text.data() >= body.data() && text.data() + text.size() <= body.data() + body.size();
  if (!inBody && !parts_->arena.Holds(text.data())) text = parts_->arena.Keep(text);
  // Both the body and the arena are this list's own, writable memory.
  return {const_cast<char*>(text.data()), text.size()};
}

using OneTimeScheduleList = RecordList<BasicOneTimeSchedule<std::string_view>>;
using RecurringScheduleList = RecordList<BasicRecurringSchedule<std::string_view>>;
using ExecutionResultList = RecordList<BasicExecutionResult<std::string_view>>;

// Called with each record of a list as soon as it is decoded, while the
// rest of the reply may still be on its way. The record itself may move
// later; its texts lie in the list's own memory and stay where they are,
// so they may be rewritten in place (WritableText).
template <class R>
using EachRecord = std::function<void(R&)>;

// The bytes of a text that an EachRecord call was given, as writable
// memory of its list.
inline std::span<char> WritableText(std::string_view text) {
  return {const_cast<char*>(text.data()), text.size()};
}

// A list from its whole body, with `each` called for every record.
template <class L>
Result<L> DecodeList(std::string body, const EachRecord<typename L::value_type>& each);

// Decodes a list reply while it arrives, when the transport hands it over
// that way (BodySink); Take runs the whole decoding.
template <class L>
class ListSink final : public BodySink {
 public:
  ListSink() = default;
  explicit ListSink(EachRecord<typename L::value_type> each) : each_(std::move(each)) {}
  void Take(std::string body, std::size_t length, BodySource& source) override;
  bool Taken() const { return taken_.has_value(); }
  // The decoded list or the decoding error; only after Take.
  Result<L> Get() && { return std::move(*taken_); }

 private:
  EachRecord<typename L::value_type> each_;
  std::optional<Result<L>> taken_;
};

// Strings in the service's escaping (quotes included).
using json::AppendJSONString;

// Request bodies: one line, fields in declaration order, every field present.
std::string EncodeJSON(const OneTimeScheduleCreate& r);
std::string EncodeJSON(const RecurringScheduleCreate& r);
// Response records, as the local service writes them (same string rules;
// created_at through MarshalJSON, last_run left out when absent).
// For either text type.
template <class Text>
Result<std::string> EncodeJSON(const BasicOneTimeSchedule<Text>& r);
template <class Text>
Result<std::string> EncodeJSON(const BasicRecurringSchedule<Text>& r);
template <class Text>
std::string EncodeJSON(const BasicExecutionResult<Text>& r);

// Response decoding with the lenient rules (case-insensitive keys, later
// duplicate wins, null handling, created_at through FlexTime).
Result<OneTimeSchedule> DecodeOneTimeSchedule(std::string_view json);
Result<RecurringSchedule> DecodeRecurringSchedule(std::string_view json);
Result<ExecutionResult> DecodeExecutionResult(std::string_view json);
// A list takes the body over and decodes it in place.
Result<OneTimeScheduleList> DecodeOneTimeScheduleList(std::string body);
Result<RecurringScheduleList> DecodeRecurringScheduleList(std::string body);
Result<ExecutionResultList> DecodeExecutionResultList(std::string body);
// Request bodies, as the local service reads them (same rules).
Result<OneTimeScheduleCreate> DecodeOneTimeScheduleCreate(std::string_view json);
Result<RecurringScheduleCreate> DecodeRecurringScheduleCreate(std::string_view json);

}  // namespace quarn::client
