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
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"
#include "common/reply_buffer.h"

namespace quarn::records {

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

// A record whose texts are views points into the reply that holds their
// bytes: it is made in place, in its reply, and never copied or moved out of
// it (a copy would outlive the bytes). A record that owns its text copies as
// any value does. Empty: it costs a record no byte.
template <class Text>
struct StaysInPlace {};
template <>
struct StaysInPlace<std::string_view> {
  StaysInPlace() = default;
  StaysInPlace(const StaysInPlace&) = delete;
  StaysInPlace& operator=(const StaysInPlace&) = delete;
};

// The three response records. Each kind is declared once with its text type
// as a parameter: std::string where a record owns its text (the local
// service's store), std::string_view in a reply, whose records point into
// the response body the reply holds.
template <class Text>
struct BasicOneTimeSchedule {
  Text ID;                 // id
  Text AgentID;            // agent_id
  Text Message;            // message
  Text Role;               // role
  Text ExecuteAt;          // execute_at
  FlexTime CreatedAt;      // created_at
  [[no_unique_address]] StaysInPlace<Text> inPlace = {};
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
  [[no_unique_address]] StaysInPlace<Text> inPlace = {};
};

template <class Text>
struct BasicExecutionResult {
  Text ScheduleID;    // schedule_id
  Text ScheduleType;  // schedule_type
  Text RunID;         // run_id
  Text AgentID;       // agent_id
  Text Message;       // message
  Text ExecutedAt;    // executed_at
  [[no_unique_address]] StaysInPlace<Text> inPlace = {};
};

using OneTimeSchedule = BasicOneTimeSchedule<std::string>;
using RecurringSchedule = BasicRecurringSchedule<std::string>;
using ExecutionResult = BasicExecutionResult<std::string>;

// Texts that a repair made longer than their JSON form (each invalid byte
// becomes the three bytes of U+FFFD), in a few blocks that never move.
class TextArena {
 public:
  std::string_view Keep(std::string_view text);
  // A long text with the room it was written in.
  std::string_view Adopt(Room room, std::size_t size) {
    rooms_.push_back(std::move(room));
    return {rooms_.back().data(), size};
  }
  // Drops every text kept.
  void Clear() {
    rooms_.clear();
    blocks_.clear();
    next_ = nullptr;
    left_ = 0;
  }

 private:
  std::vector<Room> rooms_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// The records of a list, one after another in room reserved for as many as
// the reply may hold: they never move, and a long list never regrows.
template <class R>
class Records {
  static_assert(std::is_trivially_destructible_v<R>);

 public:
  Records() = default;
  // `hugeFrom`: as Room's.
  explicit Records(std::size_t capacity, std::size_t hugeFrom = Room::kNoHugePages)
      : room_(capacity * sizeof(R), hugeFrom), capacity_(capacity) {}
  Records(Records&& other) noexcept
      : room_(std::move(other.room_)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  Records& operator=(Records&& other) noexcept {
    room_ = std::move(other.room_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
    return *this;
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  R* data() { return reinterpret_cast<R*>(room_.data()); }
  const R* data() const { return reinterpret_cast<const R*>(room_.data()); }
  // A new record at the end, or nullptr when the room is full.
  R* Add() { return size_ < capacity_ ? new (room_.data() + sizeof(R) * size_++) R() : nullptr; }

 private:
  Room room_;
  std::size_t capacity_ = 0, size_ = 0;
};

template <class T>
struct Decoding;

// A one-record reply: the record, whose texts are views into the body the
// reply holds (escaped strings unescaped in place) or into its arena. Both
// live as long as the reply and stay where they are when it moves. The
// record is lent only by a reply that stays: `*reply` of a reply about to
// go (a temporary, a moved one) does not compile.
template <class R>
class Reply {
 public:
  using value_type = R;

  const R& operator*() const& { return *record_; }
  const R* operator->() const& { return record_.get(); }
  const R& operator*() const&& = delete;
  const R* operator->() const&& = delete;

 private:
  friend struct Decoding<Reply>;
  Reply() : record_(std::make_unique<R>()) {}
  ReplyBuffer body_;
  TextArena arena_;
  // Apart from the reply, so that moving the reply never moves the record.
  std::unique_ptr<R> record_;
};

// A list reply: its records, their texts as in Reply, lent as Reply lends
// its record.
template <class R>
class RecordList {
 public:
  using value_type = R;

  std::size_t size() const { return records_.size(); }
  bool empty() const { return size() == 0; }
  const R* data() const& { return records_.data(); }
  const R* begin() const& { return data(); }
  const R* end() const& { return data() + size(); }
  const R& operator[](std::size_t i) const& { return data()[i]; }
  const R& front() const& { return data()[0]; }
  const R& back() const& { return data()[size() - 1]; }
  const R* data() const&& = delete;
  const R* begin() const&& = delete;
  const R* end() const&& = delete;
  const R& operator[](std::size_t i) const&& = delete;
  const R& front() const&& = delete;
  const R& back() const&& = delete;

 private:
  friend struct Decoding<RecordList>;
  ReplyBuffer body_;
  TextArena arena_;
  Records<R> records_;
};

// A list reply that keeps none of its records: each is lent, while it is
// decoded, to the taker given to ReplySink (TakeRecord), and the next one is
// made over it. The body is read through a window of about one read from
// the connection whatever its length. What stays is how many records there were.
template <class R>
class RecordStream {
 public:
  using value_type = R;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  friend struct Decoding<RecordStream>;
  std::size_t size_ = 0;
};

using OneTimeScheduleReply = Reply<BasicOneTimeSchedule<std::string_view>>;
using RecurringScheduleReply = Reply<BasicRecurringSchedule<std::string_view>>;
using ExecutionResultReply = Reply<BasicExecutionResult<std::string_view>>;
using OneTimeScheduleList = RecordList<BasicOneTimeSchedule<std::string_view>>;
using RecurringScheduleList = RecordList<BasicRecurringSchedule<std::string_view>>;
using ExecutionResultList = RecordList<BasicExecutionResult<std::string_view>>;
using OneTimeScheduleStream = RecordStream<BasicOneTimeSchedule<std::string_view>>;
using RecurringScheduleStream = RecordStream<BasicRecurringSchedule<std::string_view>>;
using ExecutionResultStream = RecordStream<BasicExecutionResult<std::string_view>>;

// Called with each record of a reply as soon as it is decoded, while the
// rest may still be on its way. Its texts stay where they are; the record
// itself is the reply's from then on.
template <class R>
using EachRecord = std::function<void(const R&)>;

// Called with each record of a RecordStream while it is decoded: its texts
// are gone once the call returns, so what is kept of it is copied. False
// when there is no room left for it: the list then fails as larger than
// its limit once decoded.
template <class R>
using TakeRecord = std::function<bool(const R&)>;

// What a reply's decoding hands each record to.
template <class T>
struct EachOf {
  using type = EachRecord<typename T::value_type>;
};
template <class R>
struct EachOf<RecordStream<R>> {
  using type = TakeRecord<R>;
};

// Decodes a reply (one of the Reply or RecordList types above) from its
// first bytes and the source of the rest; Take runs the whole decoding.
template <class T>
class ReplySink {
 public:
  using Each = typename EachOf<T>::type;
  ReplySink() = default;
  explicit ReplySink(Each each) : each_(std::move(each)) {}
  void Take(ReplyBuffer body, std::size_t length, BodySource& source, std::size_t limit);
  // The decoded reply or the decoding error: of the body taken, else of
  // `returned` (a body that was returned whole instead of handed over, ""
  // for one that never came, as of a 204), decoded now within `limit`.
  Result<T> Get(std::string_view returned, std::size_t limit) &&;

 private:
  Each each_;
  std::optional<Result<T>> taken_;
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

// Request bodies, as the local service reads them (same rules).
Result<OneTimeScheduleCreate> DecodeOneTimeScheduleCreate(std::string_view json);
Result<RecurringScheduleCreate> DecodeRecurringScheduleCreate(std::string_view json);

}  // namespace quarn::records
