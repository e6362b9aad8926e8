#include "service/row_json.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/types.h"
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

// Texts are written in place into room taken beforehand: at most this much
// per byte of input (\u00XX), plus the quotes.
constexpr size_t room(std::string_view s) { return 6 * s.size() + 2; }

template <size_t N>
char* put(char* w, const char (&literal)[N]) {
  std::memcpy(w, literal, N - 1);
  return w + N - 1;
}

char* putEscape(char* w, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"': return put(w, "\\\"");
    case '\\': return put(w, "\\\\");
    case '\b': return put(w, "\\b");
    case '\f': return put(w, "\\f");
    case '\n': return put(w, "\\n");
    case '\r': return put(w, "\\r");
    case '\t': return put(w, "\\t");
    default:
      w = put(w, "\\u00");
      *w++ = hex[c >> 4];
      *w++ = hex[c & 0xF];
      return w;
  }
}

// What json::AppendJSONString writes for `s`, at `w`, with room(s) free there.
char* putString(char* w, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  *w++ = '"';
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while none needs a look of its own: signed,
    // every byte from 0x80 up is below 0x20 too.
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
      // The room left holds six bytes for each byte of input left.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const int mask = _mm_movemask_epi8(special);
      if (mask == 0) {
        p += 16;
        w += 16;
        continue;
      }
      const int plain = __builtin_ctz(static_cast<unsigned>(mask));
      p += plain;
      w += plain;
      break;
    }
#endif
    while (p < end && kClass[*p] == kPlain) *w++ = static_cast<char>(*p++);
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      w = putEscape(w, c);
      ++p;
      continue;
    }
    const size_t len = utf8::ValidLength(s, static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(s.data())));
    if (len == 0) {
      w = put(w, "\\ufffd");
      ++p;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON text.
    if (len == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8) {
      w = p[2] == 0xA8 ? put(w, "\\u2028") : put(w, "\\u2029");
      p += 3;
      continue;
    }
    std::memcpy(w, p, len);
    w += len;
    p += len;
  }
  *w++ = '"';
  return w;
}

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

Result<CreatedAt> createdAt(int64_t us) {
  const int64_t secs = civil::FloorDiv(us, 1'000'000);
  const auto micros = static_cast<unsigned>(us - secs * 1'000'000);
  const civil::DateTime t = civil::FromSeconds(secs);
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
  if (c.micros != 0) {
    // Nanoseconds with their trailing zeros left out, as the records have them.
    *w++ = '.';
    unsigned f = c.micros, digits = 6;
    while (f % 10 == 0) {
      f /= 10;
      --digits;
    }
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
  out.resize_and_overwrite(old + most, [&](char* b, size_t) { return static_cast<size_t>(write(b + old) - b); });
}

// Room for the keys, commas and braces of a record.
constexpr size_t kKeysRoom = 128;

}  // namespace

Status Append(std::string& out, const OneTimeRow& r) {
  auto c = createdAt(r.createdUs);
  if (!c) return std::unexpected(c.error());
  const size_t most = room(r.id) + room(r.agentID) + room(r.message) + room(r.role) + room(r.executeAt) +
                      kCreatedAtRoom + kKeysRoom;
  appendInPlace(out, most, [&](char* w) {
    w = putString(put(w, "{\"id\":"), r.id);
    w = putString(put(w, ",\"agent_id\":"), r.agentID);
    w = putString(put(w, ",\"message\":"), r.message);
    w = putString(put(w, ",\"role\":"), r.role);
    w = putString(put(w, ",\"execute_at\":"), r.executeAt);
    w = putCreatedAt(put(w, ",\"created_at\":"), *c);
    *w++ = '}';
    return w;
  });
  return {};
}

Status Append(std::string& out, const RecurringRow& r) {
  auto c = createdAt(r.createdUs);
  if (!c) return std::unexpected(c.error());
  const size_t most = room(r.id) + room(r.agentID) + room(r.message) + room(r.role) + room(r.cron) +
                      (r.hasLastRun ? room(r.lastRun) : 0) + kCreatedAtRoom + kKeysRoom;
  appendInPlace(out, most, [&](char* w) {
    w = putString(put(w, "{\"id\":"), r.id);
    w = putString(put(w, ",\"agent_id\":"), r.agentID);
    w = putString(put(w, ",\"message\":"), r.message);
    w = putString(put(w, ",\"role\":"), r.role);
    w = putString(put(w, ",\"cron\":"), r.cron);
    if (r.hasLastRun) w = putString(put(w, ",\"last_run\":"), r.lastRun);
    w = putCreatedAt(put(w, ",\"created_at\":"), *c);
    *w++ = '}';
    return w;
  });
  return {};
}

void Append(std::string& out, const ResultRow& r) {
  const size_t most = room(r.scheduleID) + room(r.scheduleType) + room(r.runID) + room(r.agentID) +
                      room(r.message) + room(r.executedAt) + kKeysRoom;
  appendInPlace(out, most, [&](char* w) {
    w = putString(put(w, "{\"schedule_id\":"), r.scheduleID);
    w = putString(put(w, ",\"schedule_type\":"), r.scheduleType);
    w = putString(put(w, ",\"run_id\":"), r.runID);
    w = putString(put(w, ",\"agent_id\":"), r.agentID);
    w = putString(put(w, ",\"message\":"), r.message);
    w = putString(put(w, ",\"executed_at\":"), r.executedAt);
    *w++ = '}';
    return w;
  });
}

}  // namespace quarn::service::rowjson
