// Every response and request-body decoder over the same arbitrary bytes.
// What decodes must hold valid UTF-8 only and survive an encode-decode
// round trip unchanged. The scanner's vectorised search for the next byte
// a string must look at finds what its scalar definition finds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "../tests/records/pieces.h"
#include "json_scanner.h"
#include "records/types.h"
#include "fuzz_util.h"

namespace {

using namespace quarn::records;
using quarn::ReplyBuffer;
using quarn::fuzz::Violated;

// Written apart from the decoder, so that a mistake there is not repeated in its own check. Each
// pass takes one whole sequence: length from the lead byte, then continuation bytes, then the
// range of the code point. Empty text is valid.
bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xE4 >> 4 is 0xe, so three bytes. A stray
    // continuation byte such as 0x80, or a byte from 0xF8 up, matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Indexed by sequence length; slot 0 is never read because a length of 0 has already returned.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the last code point. C0 80 decodes to 0,
    // below the two-byte minimum of 0x80; ED A0 80 decodes to 0xd800, the first surrogate.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

// These overloads decide what roundTrip sees: a member left out of its tie is neither checked nor
// compared. The tuples hold references, so the record must outlive them.
auto fields(const OneTimeScheduleCreate& r) { return std::tie(r.AgentID, r.Message, r.Role, r.ExecuteAt); }
auto fields(const RecurringScheduleCreate& r) { return std::tie(r.AgentID, r.Message, r.Role, r.CronString); }
template <class T>
auto fields(const BasicOneTimeSchedule<T>& r) {
  return std::tie(r.ID, r.AgentID, r.Message, r.Role, r.ExecuteAt, r.CreatedAt);
}
template <class T>
auto fields(const BasicRecurringSchedule<T>& r) {
  return std::tie(r.ID, r.AgentID, r.Message, r.Role, r.CronString, r.LastRun, r.CreatedAt);
}
template <class T>
auto fields(const BasicExecutionResult<T>& r) {
  return std::tie(r.ScheduleID, r.ScheduleType, r.RunID, r.AgentID, r.Message, r.ExecutedAt);
}

void checkText(std::string_view s, std::string_view input) {
  if (!validUTF8(s)) Violated("decoded text is not valid UTF-8", input);
}
// An absent value has nothing to check and passes.
template <class T>
void checkText(const std::optional<T>& s, std::string_view input) {
  if (s) checkText(*s, input);
}
void checkText(const FlexTime& t, std::string_view input) {
  if (t.nanos < 0 || t.nanos > 999999999) Violated("nanoseconds out of range", input);
}

// EncodeJSON returns a plain string for some records and a Result for others. These overload pairs
// let roundTrip handle both; encodes is asked first, so the empty string for a failed Result is
// not taken for JSON.
std::string encoded(const std::string& s) { return s; }
std::string encoded(const quarn::Result<std::string>& r) { return r ? *r : std::string(); }
bool encodes(const std::string&) { return true; }
bool encodes(const quarn::Result<std::string>& r) { return r.has_value(); }

// The record a decoded value holds: a reply lends its own.
template <class R>
const R& record(const R& r) { return r; }
template <class R>
const R& record(const Reply<R>& r) { return *r; }

template <class R, class Owned>
void roundTrip(const R& r, std::string_view input,
               quarn::Result<Owned> (*decode)(std::string_view)) {
  std::apply([&](const auto&... f) { (checkText(f, input), ...); }, fields(r));
  auto enc = EncodeJSON(r);
  if (!encodes(enc)) return;  // a creation year MarshalJSON cannot write
  const std::string json = encoded(enc);
  auto back = decode(json);
  if (!back) Violated("encoding does not decode", json + "\n" + back.error().message);
  if (fields(record(*back)) != fields(r)) Violated("round trip changed the record", std::string(input) + "\n" + json);
}

template <class R>
void one(std::string_view input, quarn::Result<R> (*decode)(std::string_view)) {
  auto got = decode(input);
  if (got) roundTrip(record(*got), input, decode);
  else if (got.error().message.empty()) Violated("decoding failed without a message", input);
}

// Sends each element through the single-record decoder, which ties the two together: what a list
// yields must also survive as a record on its own.
template <class List, class R>
void list(std::string_view input, quarn::Result<List> (*decodeList)(std::string_view),
          quarn::Result<R> (*decode)(std::string_view)) {
  auto got = decodeList(input);
  if (!got) return;
  for (const auto& r : *got) roundTrip(r, input, decode);
}

// A reply as the client decodes it.
template <class T>
quarn::Result<T> whole(std::string_view json) {
  return DecodeWhole<T>(json);
}

// Starting at up to 32 successive offsets varies both the alignment and the length left before
// end, where a search that works in blocks has its edge cases. Both forms must return the same
// pointer.
void findSpecial(std::string_view input) {
  const char* end = input.data() + input.size();
  for (std::size_t from = 0; from < std::min<std::size_t>(input.size(), 32); ++from)
    if (FindSpecial(input.data() + from, end) != FindSpecialScalar(input.data() + from, end))
      Violated("FindSpecial differs from its scalar form", input.substr(from));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = quarn::fuzz::AsText(data, size);
  findSpecial(input);
  one(input, whole<OneTimeScheduleReply>);
  one(input, whole<RecurringScheduleReply>);
  one(input, whole<ExecutionResultReply>);
  one(input, DecodeOneTimeScheduleCreate);
  one(input, DecodeRecurringScheduleCreate);
  // The list and reply types in a call must describe the same kind of record, since their field
  // tuples are compared with each other.
  list(input, whole<OneTimeScheduleList>, whole<OneTimeScheduleReply>);
  list(input, whole<RecurringScheduleList>, whole<RecurringScheduleReply>);
  list(input, whole<ExecutionResultList>, whole<ExecutionResultReply>);
  return 0;
}
