#include "service/row_json.h"

#include <array>
#include <cstring>

#include "common/civil_time.h"
#include "common/json_writer.h"
#include "records/types.h"

namespace quarn::service::rowjson {
namespace {

// N counts the literal's closing NUL, which is not copied: "{\"id\":" advances w by 6.
template <size_t N>
char* put(char* w, const char (&literal)[N]) {
  std::memcpy(w, literal, N - 1);
  return w + N - 1;
}

// Takes 0 to 99 only; a larger v would give a character that is no digit. The year check in
// createdAt keeps both halves of the year within this.
char* putTwo(char* w, unsigned v) {
  w[0] = static_cast<char>('0' + v / 10);
  w[1] = static_cast<char>('0' + v % 10);
  return w + 2;
}

constexpr size_t kCreatedAtRoom = 32;  // "\"YYYY-MM-DDThh:mm:ss.ffffffZ\""

// A creation time the record encoders can write (years 0..9999), or their error.
struct CreatedAt {
  civil::DateTime t;
  unsigned micros;
};

// The civil time of `secs`. A list's records mostly share their day: the
// date of the day last asked for on the thread is kept.
civil::DateTime civilTime(int64_t secs) {
  thread_local int64_t lastDay = 0;
  thread_local civil::Date lastDate = civil::CivilFromDays(0);
  const int64_t day = civil::FloorDiv(secs, 86400);
  if (day != lastDay) {
    lastDay = day;
    lastDate = civil::CivilFromDays(day);
  }
  const auto sod = static_cast<int>(secs - day * 86400);
  return civil::DateTime{lastDate, sod / 3600, sod / 60 % 60, sod % 60};
}

Result<CreatedAt> createdAt(int64_t us) {
  const int64_t secs = civil::FloorDiv(us, 1'000'000);
  const auto micros = static_cast<unsigned>(us - secs * 1'000'000);
  const civil::DateTime t = civilTime(secs);
  if (t.date.year < 0 || t.date.year > 9999) {
    // The records' own encoder has the error text.
    auto json = records::FlexTime{std::chrono::sys_seconds{std::chrono::seconds{secs}},
                                 static_cast<int32_t>(micros * 1000), std::chrono::seconds{0}}
                    .MarshalJSON();
    return FailWrap("json: error calling MarshalJSON for created_at",
                    json ? Error{"year outside of range"} : json.error());
  }
  return CreatedAt{t, micros};
}

char* putCreatedAt(char* w, const CreatedAt& c) {
  const auto y = static_cast<unsigned>(c.t.date.year);
  *w++ = '"';
  w = putTwo(w, y / 100);
  w = putTwo(w, y % 100);
  *w++ = '-';
  w = putTwo(w, c.t.date.month);
  *w++ = '-';
  w = putTwo(w, c.t.date.day);
  *w++ = 'T';
  w = putTwo(w, static_cast<unsigned>(c.t.hour));
  *w++ = ':';
  w = putTwo(w, static_cast<unsigned>(c.t.minute));
  *w++ = ':';
  w = putTwo(w, static_cast<unsigned>(c.t.second));
  // The zero check also keeps the stripping loop finite, as 0 % 10 stays 0.
  if (c.micros != 0) {
    // Nanoseconds with their trailing zeros left out, as the records have them.
    *w++ = '.';
    unsigned f = c.micros, digits = 6;
    while (f % 10 == 0) {
      f /= 10;
      --digits;
    }
    // Filled from the right so leading zeros survive: 50 micros strips to f = 5 with digits = 5
    // and gives .00005, while 120000 gives .12.
    for (unsigned k = digits; k > 0; --k) {
      w[k - 1] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    w += digits;
  }
  *w++ = 'Z';
  *w++ = '"';
  return w;
}

// Appends what `write(char*)` puts in at most `most` bytes.
template <class Write>
void appendInPlace(std::string& out, size_t most, Write write) {
  const size_t old = out.size();
  // The callback returns the whole new length, old text included, which cuts off the unused part
  // of the estimate.
  out.resize_and_overwrite(old + most, [&](char* b, size_t) { return static_cast<size_t>(write(b + old) - b); });
}

// Room for the keys, commas and braces of a record.
constexpr size_t kKeysRoom = 128;

}  // namespace

Status Append(std::string& out, const OneTimeRow& r) {
  auto c = createdAt(r.createdUs);
  if (!c) return std::unexpected(c.error());
  const size_t most = json::JSONStringRoom(r.id) + json::JSONStringRoom(r.agentID) + json::JSONStringRoom(r.message) + json::JSONStringRoom(r.role) + json::JSONStringRoom(r.executeAt) +
                      kCreatedAtRoom + kKeysRoom;
  appendInPlace(out, most, [&](char* w) {
    w = json::PutJSONString(put(w, "{\"id\":"), r.id);
    w = json::PutJSONString(put(w, ",\"agent_id\":"), r.agentID);
    w = json::PutJSONString(put(w, ",\"message\":"), r.message);
    w = json::PutJSONString(put(w, ",\"role\":"), r.role);
    w = json::PutJSONString(put(w, ",\"execute_at\":"), r.executeAt);
    w = putCreatedAt(put(w, ",\"created_at\":"), *c);
    *w++ = '}';
    return w;
  });
  return {};
}

Status Append(std::string& out, const RecurringRow& r) {
  auto c = createdAt(r.createdUs);
  if (!c) return std::unexpected(c.error());
  const size_t most = json::JSONStringRoom(r.id) + json::JSONStringRoom(r.agentID) + json::JSONStringRoom(r.message) + json::JSONStringRoom(r.role) + json::JSONStringRoom(r.cron) +
                      (r.hasLastRun ? json::JSONStringRoom(r.lastRun) : 0) + kCreatedAtRoom + kKeysRoom;
  appendInPlace(out, most, [&](char* w) {
    w = json::PutJSONString(put(w, "{\"id\":"), r.id);
    w = json::PutJSONString(put(w, ",\"agent_id\":"), r.agentID);
    w = json::PutJSONString(put(w, ",\"message\":"), r.message);
    w = json::PutJSONString(put(w, ",\"role\":"), r.role);
    w = json::PutJSONString(put(w, ",\"cron\":"), r.cron);
    if (r.hasLastRun) w = json::PutJSONString(put(w, ",\"last_run\":"), r.lastRun);
    w = putCreatedAt(put(w, ",\"created_at\":"), *c);
    *w++ = '}';
    return w;
  });
  return {};
}

void Append(std::string& out, const ResultRow& r) {
  const size_t most = json::JSONStringRoom(r.scheduleID) + json::JSONStringRoom(r.scheduleType) + json::JSONStringRoom(r.runID) + json::JSONStringRoom(r.agentID) +
                      json::JSONStringRoom(r.message) + json::JSONStringRoom(r.executedAt) + kKeysRoom;
  appendInPlace(out, most, [&](char* w) {
    w = json::PutJSONString(put(w, "{\"schedule_id\":"), r.scheduleID);
    w = json::PutJSONString(put(w, ",\"schedule_type\":"), r.scheduleType);
    w = json::PutJSONString(put(w, ",\"run_id\":"), r.runID);
    w = json::PutJSONString(put(w, ",\"agent_id\":"), r.agentID);
    w = json::PutJSONString(put(w, ",\"message\":"), r.message);
    w = json::PutJSONString(put(w, ",\"executed_at\":"), r.executedAt);
    *w++ = '}';
    return w;
  });
}

}  // namespace quarn::service::rowjson
