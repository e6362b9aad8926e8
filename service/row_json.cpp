#include "service/row_json.h"

#include <array>

#include "client/types.h"
#include "common/civil_time.h"
#include "common/utf8.h"

namespace quarn::service::rowjson {
namespace {

enum : unsigned char { kPlain, kEscape, kHigh };

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t[c] = kHigh;
    } else if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      t[c] = kEscape;
    }
  }
  return t;
}();

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

void two(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// `"key":` after a separator, written as one literal.
void key(std::string& out, std::string_view k) { out.append(k.data(), k.size()); }

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.push_back('"');
  size_t start = 0, i = 0;
  while (i < n) {
    while (i < n && kClass[p[i]] == kPlain) ++i;
    if (i == n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      appendEscape(out, c);
      start = ++i;
      continue;
    }
    const size_t len = utf8::ValidLength(s, i);
    if (len == 0) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd", 6);
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON text.
    if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

Status AppendCreatedAt(std::string& out, int64_t us) {
  const int64_t secs = civil::FloorDiv(us, 1'000'000);
  const auto frac = static_cast<unsigned>(us - secs * 1'000'000);
  const civil::DateTime t = civil::FromSeconds(secs);
  if (t.date.year < 0 || t.date.year > 9999) {
    // The records' own encoder has the error text.
    auto json = client::FlexTime{std::chrono::sys_seconds{std::chrono::seconds{secs}}, static_cast<int32_t>(frac * 1000),
                                 std::chrono::seconds{0}}
                    .MarshalJSON();
    if (!json) return FailWrap("json: error calling MarshalJSON for created_at", json.error());
    out += *json;
    return {};
  }
  // "YYYY-MM-DDThh:mm:ss.ffffffZ"
  char b[32];
  const auto y = static_cast<unsigned>(t.date.year);
  two(b, y / 100);
  two(b + 2, y % 100);
  b[4] = '-';
  two(b + 5, t.date.month);
  b[7] = '-';
  two(b + 8, t.date.day);
  b[10] = 'T';
  two(b + 11, static_cast<unsigned>(t.hour));
  b[13] = ':';
  two(b + 14, static_cast<unsigned>(t.minute));
  b[16] = ':';
  two(b + 17, static_cast<unsigned>(t.second));
  size_t n = 19;
  if (frac != 0) {
    b[n++] = '.';
    unsigned f = frac, digits = 6;
    while (f % 10 == 0) {
      f /= 10;
      --digits;
    }
    for (unsigned k = digits; k > 0; --k) {
      b[n + k - 1] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    n += digits;
  }
  b[n++] = 'Z';
  out.push_back('"');
  out.append(b, n);
  out.push_back('"');
  return {};
}

Status Append(std::string& out, const OneTimeRow& r) {
  key(out, "{\"id\":");
  AppendString(out, r.id);
  key(out, ",\"agent_id\":");
  AppendString(out, r.agentID);
  key(out, ",\"message\":");
  AppendString(out, r.message);
  key(out, ",\"role\":");
  AppendString(out, r.role);
  key(out, ",\"execute_at\":");
  AppendString(out, r.executeAt);
  key(out, ",\"created_at\":");
  if (auto st = AppendCreatedAt(out, r.createdUs); !st) return st;
  out.push_back('}');
  return {};
}

Status Append(std::string& out, const RecurringRow& r) {
  key(out, "{\"id\":");
  AppendString(out, r.id);
  key(out, ",\"agent_id\":");
  AppendString(out, r.agentID);
  key(out, ",\"message\":");
  AppendString(out, r.message);
  key(out, ",\"role\":");
  AppendString(out, r.role);
  key(out, ",\"cron\":");
  AppendString(out, r.cron);
  if (r.hasLastRun) {
    key(out, ",\"last_run\":");
    AppendString(out, r.lastRun);
  }
  key(out, ",\"created_at\":");
  if (auto st = AppendCreatedAt(out, r.createdUs); !st) return st;
  out.push_back('}');
  return {};
}

void Append(std::string& out, const ResultRow& r) {
  key(out, "{\"schedule_id\":");
  AppendString(out, r.scheduleID);
  key(out, ",\"schedule_type\":");
  AppendString(out, r.scheduleType);
  key(out, ",\"run_id\":");
  AppendString(out, r.runID);
  key(out, ",\"agent_id\":");
  AppendString(out, r.agentID);
  key(out, ",\"message\":");
  AppendString(out, r.message);
  key(out, ",\"executed_at\":");
  AppendString(out, r.executedAt);
  out.push_back('}');
}

}  // namespace quarn::service::rowjson
