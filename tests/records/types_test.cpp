#include "records/types.h"

#include <concepts>
#include <cstring>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "pieces.h"

namespace quarn::records {
namespace {

using namespace std::chrono;

// Replies as the client decodes them, from a body in memory.
Result<OneTimeScheduleReply> DecodeOneTimeSchedule(std::string_view json) {
  return DecodeWhole<OneTimeScheduleReply>(json);
}
Result<RecurringScheduleReply> DecodeRecurringSchedule(std::string_view json) {
  return DecodeWhole<RecurringScheduleReply>(json);
}
Result<OneTimeScheduleList> DecodeOneTimeScheduleList(std::string_view json) {
  return DecodeWhole<OneTimeScheduleList>(json);
}
Result<RecurringScheduleList> DecodeRecurringScheduleList(std::string_view json) {
  return DecodeWhole<RecurringScheduleList>(json);
}
Result<ExecutionResultList> DecodeExecutionResultList(std::string_view json) {
  return DecodeWhole<ExecutionResultList>(json);
}

// A record that views its reply's bytes stays in its reply: it cannot be
// copied or moved out (by a copy, a conversion of the reply or `*reply` of
// a reply about to go), and what a reply lends is const. Records that own
// their text stay plain values.
template <class Reply>
constexpr bool kLendsOnlyWhileItLives = [] {
  using R = typename Reply::value_type;
  return !std::is_copy_constructible_v<R> && !std::is_move_constructible_v<R> && !std::is_copy_assignable_v<R> &&
         !std::is_move_assignable_v<R> && !std::is_convertible_v<Reply, R> && !std::is_convertible_v<Reply, const R&> &&
         !requires(Reply r) { *std::move(r); } && !requires(Reply r) { std::move(r).operator->(); } &&
         requires(const Reply& r) {
           { *r } -> std::same_as<const R&>;
           { r.operator->() } -> std::same_as<const R*>;
         };
}();
static_assert(kLendsOnlyWhileItLives<OneTimeScheduleReply>);
static_assert(kLendsOnlyWhileItLives<RecurringScheduleReply>);
static_assert(kLendsOnlyWhileItLives<ExecutionResultReply>);

template <class List>
constexpr bool kListLendsOnlyWhileItLives = [] {
  using R = typename List::value_type;
  return !std::is_copy_constructible_v<R> &&
         !requires(List l) { std::move(l)[0]; } && !requires(List l) { std::move(l).begin(); } &&
         !requires(List l) { std::move(l).data(); } && !requires(List l) { std::move(l).front(); } &&
         !requires(List l) { std::move(l).back(); } && !requires(List l) { std::move(l).end(); } &&
         requires(List& l) {
           { l[0] } -> std::same_as<const R&>;
           { *l.begin() } -> std::same_as<const R&>;
         };
}();
static_assert(kListLendsOnlyWhileItLives<OneTimeScheduleList>);
static_assert(kListLendsOnlyWhileItLives<RecurringScheduleList>);
static_assert(kListLendsOnlyWhileItLives<ExecutionResultList>);

static_assert(std::is_copy_constructible_v<OneTimeSchedule> && std::is_copy_assignable_v<RecurringSchedule> &&
              std::is_move_constructible_v<ExecutionResult>);
// The guard costs a record no byte.
static_assert(sizeof(BasicOneTimeSchedule<std::string_view>) == 5 * sizeof(std::string_view) + sizeof(FlexTime));

std::string encoded(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

// A list's room holds the records it was made for and no more: each new
// one lands after the last, and one past the room is refused, not written.
TEST(Records, AddStopsAtTheRoomReserved) {
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5000}}) {
    SCOPED_TRACE(capacity);
    Records<BasicExecutionResult<std::string_view>> records(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
      auto* added = records.Add();
      ASSERT_EQ(added, records.data() + i);
      added->RunID = "run";
    }
    for (int past = 0; past < 3; ++past) EXPECT_EQ(records.Add(), nullptr);
    EXPECT_EQ(records.size(), capacity);
    if (capacity > 0) {
      EXPECT_EQ(records.data()[capacity - 1].RunID, "run");
    }
  }
}

TEST(AppendJSONString, Escaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"R&D <draft>", R"("R\u0026D \u003cdraft\u003e")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\r\t\b\f", R"("line\nbreak\r\t\b\f")"},
      {std::string("\x01\x1f\x00z", 4), R"("\u0001\u001f\u0000z")"},
      {"\x7f/", "\"\x7f/\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"Grüße 日本 😀", "\"Grüße 日本 😀\""},
      {"\xff", R"("\ufffd")"},
      // A cut-off sequence, an overlong form and an encoded surrogate: one
      // replacement per byte.
      {"x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.in), c.want) << c.in;
}

TEST(EncodeJSON, RequestBodiesAreOneLineWithEveryField) {
  EXPECT_EQ(EncodeJSON(OneTimeScheduleCreate{"a1", "hi <b>", "", "2025-11-12T19:30:00Z"}),
            R"({"agent_id":"a1","message":"hi \u003cb\u003e","role":"","execute_at":"2025-11-12T19:30:00Z"})");
  EXPECT_EQ(EncodeJSON(RecurringScheduleCreate{"a", "two\nlines", "user", "*/5 * * * *"}),
            R"({"agent_id":"a","message":"two\nlines","role":"user","cron":"*/5 * * * *"})");
}

TEST(EncodeJSON, ResponseRecords) {
  RecurringSchedule r{"r1", "a", "m", "user", "0 9 * * 1", std::nullopt, {}};
  EXPECT_EQ(EncodeJSON(r).value(),
            R"({"id":"r1","agent_id":"a","message":"m","role":"user","cron":"0 9 * * 1","created_at":"0001-01-01T00:00:00Z"})");
  r.LastRun = "";
  r.CreatedAt = FlexTime::UnmarshalJSON(R"("2025-11-12T14:30:00.5-05:00")").value();
  EXPECT_EQ(EncodeJSON(r).value(),
            R"({"id":"r1","agent_id":"a","message":"m","role":"user","cron":"0 9 * * 1","last_run":"","created_at":"2025-11-12T14:30:00.5-05:00"})");

  OneTimeSchedule o{"o&1", "a", "m", "user", "later", {}};
  EXPECT_EQ(EncodeJSON(o).value(),
            R"({"id":"o\u00261","agent_id":"a","message":"m","role":"user","execute_at":"later","created_at":"0001-01-01T00:00:00Z"})");
  o.CreatedAt.seconds = sys_days{year{10000} / 1 / 1};
  ASSERT_FALSE(EncodeJSON(o).has_value());

  EXPECT_EQ(EncodeJSON(ExecutionResult{"s", "one-time", "r", "a", "m", "t"}),
            R"({"schedule_id":"s","schedule_type":"one-time","run_id":"r","agent_id":"a","message":"m","executed_at":"t"})");
}

TEST(FlexTime, UnmarshalAccepted) {
  struct Case {
    std::string raw;
    sys_seconds instant;
    int32_t nanos;
    seconds offset;
  } cases[] = {
      {R"("2025-11-12T19:30:00Z")", sys_days{2025y / 11 / 12} + 19h + 30min, 0, 0s},
      {R"("2025-11-12T19:30:00.123456Z")", sys_days{2025y / 11 / 12} + 19h + 30min, 123456000, 0s},
      {R"("2025-11-12T14:30:00-05:00")", sys_days{2025y / 11 / 12} + 19h + 30min, 0, -5h},
      {R"("2025-11-12T19:30:00,5+01:30")", sys_days{2025y / 11 / 12} + 18h, 500000000, 1h + 30min},
      {R"("2025-11-12T19:30:00.123456789123")", sys_days{2025y / 11 / 12} + 19h + 30min, 123456789, 0s},
      {R"("2025-11-12T19:30:00")", sys_days{2025y / 11 / 12} + 19h + 30min, 0, 0s},
      {R"("2025-11-12T9:05:07Z")", sys_days{2025y / 11 / 12} + 9h + 5min + 7s, 0, 0s},
      {R"("2024-02-29T00:00:00Z")", sys_days{2024y / 2 / 29}, 0, 0s},
      {R"("0000-01-01T00:00:00Z")", sys_days{year{0} / 1 / 1}, 0, 0s},
      // The service's own form, with every fraction length around the nine digits kept.
      {R"("2025-11-12T19:30:00.1Z")", sys_days{2025y / 11 / 12} + 19h + 30min, 100000000, 0s},
      {R"("2025-11-12T19:30:00.123456789Z")", sys_days{2025y / 11 / 12} + 19h + 30min, 123456789, 0s},
      {R"("2025-11-12T19:30:00.1234567891Z")", sys_days{2025y / 11 / 12} + 19h + 30min, 123456789, 0s},
      {R"("2024-02-29T23:59:59.999999Z")", sys_days{2024y / 2 / 29} + 23h + 59min + 59s, 999999000, 0s},
  };
  for (const auto& c : cases) {
    auto t = FlexTime::UnmarshalJSON(c.raw);
    ASSERT_TRUE(t.has_value()) << c.raw << ": " << t.error().message;
    EXPECT_EQ(t->seconds, c.instant) << c.raw;
    EXPECT_EQ(t->nanos, c.nanos) << c.raw;
    EXPECT_EQ(t->offset, c.offset) << c.raw;
  }
  // The wall clock stays in the zone it was written in.
  auto t = FlexTime::UnmarshalJSON(R"("2025-11-12T14:30:00-05:00")").value();
  EXPECT_EQ(hh_mm_ss{t.Local() - floor<days>(t.Local())}.hours(), 14h);
}

TEST(FlexTime, UnmarshalRejected) {
  const char* cases[] = {
      "null",
      "123",
      "{}",
      R"("")",
      "\"",
      R"("2025-11-12")",
      R"("2025-02-30T10:00:00Z")",
      R"("2023-02-29T10:00:00Z")",
      R"("2023-02-29T10:00:00.123456Z")",
      R"("2025-11-12T19:30:00.12345aZ")",
      R"("2025-11-12T19:30:00:123456Z")",
      R"("2025-13-01T10:00:00Z")",
      R"("2025-11-12T24:00:00Z")",
      R"("2025-11-12T10:60:00Z")",
      R"("2025-11-12T10:00:60Z")",
      R"("2025-11-12t19:30:00Z")",
      R"("2025-11-12T19:30:00z")",
      R"("2025-11-12T19:30:00+0500")",
      R"("2025-11-12T19:30:00.Z")",
      R"( "2025-11-12T19:30:00Z")",
      R"(" 2025-11-12T19:30:00Z")",
      R"("2025-11-12T19:30:00Z ")",
      R"("25-11-12T19:30:00Z")",
      R"("2025-1-12T19:30:00Z")",
      R"("2025-11-12T19:30:00\u005a")",  // escapes are not undone
  };
  for (const char* raw : cases) EXPECT_FALSE(FlexTime::UnmarshalJSON(raw).has_value()) << raw;

  auto e = FlexTime::UnmarshalJSON(R"("2025-02-30T10:00:00Z")");
  EXPECT_EQ(e.error().message, R"(parsing time "2025-02-30T10:00:00Z": day out of range)");
  EXPECT_EQ(FlexTime::UnmarshalJSON("null").error().message,
            R"(parsing time "null": cannot parse "null" as year)");
}

// The service's forms have a reader of their own; the same text with its
// fraction after a comma instead (",0" where it has none) goes through the
// full parser, so the two must agree on every text and zone: each byte of
// the date, time and zone changed to a byte next to a digit or a separator,
// every fraction length, and zones either reader takes or leaves.
TEST(FlexTime, ServiceFormsReadAsTheFullParserDoes) {
  const char probes[] = {'/', ':', '0', '1', '2', '3', '4', '5', '6', '9', '.', ',', '-', '+', 'T', 'Z', 'A', '\x80', '\x06'};
  auto probed = [&](const std::string& text, std::size_t from, std::vector<std::string>& out) {
    for (std::size_t at = from; at < text.size(); ++at) {
      for (char probe : probes) {
        out.push_back(text);
        out.back()[at] = probe;
      }
    }
  };
  const std::string zones[] = {"Z", "", "+00:00", "-00:00", "+05:30", "-11:45", "+23:59", "+24:00", "-05:60", "+0530", "+5:30", "z"};
  // Texts, each with its zone.
  std::vector<std::string> texts;
  const std::string bases[] = {"2024-02-29T23:59:59.123456789", "0000-01-01T00:00:00", "2027-01-03T02:19:02.984336"};
  for (const std::string& base : bases) {
    std::vector<std::string> times = {base};
    probed(base, 0, times);
    for (const std::string& time : times)
      for (const std::string& zone : {std::string("Z"), std::string(""), std::string("-05:30")}) texts.push_back(time + zone);
    for (const std::string& zone : zones) {
      texts.push_back(base + zone);
      probed(base + zone, base.size(), texts);
    }
  }
  for (int digits = 0; digits <= 10; ++digits) {
    const std::string time = "2023-12-31T23:59:59" + (digits ? "." + std::string("9876543210").substr(0, digits) : "");
    for (const std::string& zone : zones) texts.push_back(time + zone);
  }
  for (const char* odd : {"2023-02-29T10:00:00Z", "2023-04-31T10:00:00", "2023-00-10T10:00:00Z", "2100-02-29T00:00:00Z",
                          "2000-02-29T00:00:00+01:00", "2023-01-01T24:00:00Z", "2023-01-01T23:60:00Z",
                          "2023-01-01T23:59:60", "2023-01-01T7:00:00Z", "2023-01-01T07:00:00.Z", "2023-01-01T07:00:00,5Z",
                          "2023-01-01T07:00:00.5-", "2023-01-01T07:00:00-01:00:00"})
    texts.push_back(odd);
  // The date-time's fraction after a comma, which only the full parser
  // reads; ",0" before a zone or the end, where there is none. (A text that
  // has not the service's layout is left alone: the reader leaves it too.)
  auto viaComma = [](std::string t) {
    if (t.size() < 19 || t[13] != ':' || t[16] != ':') return t;
    if (t.size() > 19 && t[19] == '.') {
      t[19] = ',';
    } else if (t.size() == 19 || (t.size() > 19 && (t[19] == 'Z' || t[19] == '+' || t[19] == '-'))) {
      t.insert(19, ",0");
    }
    return t;
  };
  for (const std::string& t : texts) {
    const auto common = FlexTime::UnmarshalJSON("\"" + t + "\"");
    const auto full = FlexTime::UnmarshalJSON("\"" + viaComma(t) + "\"");
    ASSERT_EQ(common.has_value(), full.has_value()) << t << " against " << viaComma(t);
    if (common) {
      EXPECT_EQ(*common, *full) << t;
    }
  }
}

TEST(FlexTime, Marshal) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {R"("2025-11-12T19:30:00Z")", R"("2025-11-12T19:30:00Z")"},
      {R"("2025-11-12T19:30:00.120000Z")", R"("2025-11-12T19:30:00.12Z")"},
      {R"("2025-11-12T19:30:00.000000001")", R"("2025-11-12T19:30:00.000000001Z")"},
      {R"("2025-11-12T01:30:00+05:45")", R"("2025-11-12T01:30:00+05:45")"},
      {R"("2025-11-12T01:30:00-00:30")", R"("2025-11-12T01:30:00-00:30")"},
      {R"("2025-11-12T01:30:00+00:00")", R"("2025-11-12T01:30:00Z")"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlexTime::UnmarshalJSON(c.raw).value().MarshalJSON().value(), c.want);
  EXPECT_EQ(FlexTime{}.MarshalJSON().value(), R"("0001-01-01T00:00:00Z")");
  FlexTime negative;
  negative.seconds = sys_days{year{-1} / 12 / 31};
  EXPECT_FALSE(negative.MarshalJSON().has_value());
}

// A reply is decoded once, from the body handed over, else from the body
// returned whole; none at all reads as an empty body.
TEST(ReplySink, DecodesTheBodyTakenElseTheOneReturned) {
  const std::string handed = R"({"id":"handed"})";
  struct Case {
    const char* name;
    bool take;
    std::string_view returned;
    std::string_view wantID;  // "" with wantError
    const char* wantError;
  } cases[] = {
      {"taken: what is returned is not read", true, R"({"id":"returned"})", "handed", nullptr},
      {"taken, nothing returned", true, "", "handed", nullptr},
      {"not taken: the returned body", false, R"({"id":"returned"})", "returned", nullptr},
      {"not taken, nothing returned", false, "", "", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplySink<OneTimeScheduleReply> sink;
    if (c.take) {
      TextSource source(handed);
      sink.Take(ReplyBuffer(handed.size()), handed.size(), source, kReplyLimit);
    }
    auto got = std::move(sink).Get(c.returned, kReplyLimit);
    if (c.wantError) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.wantError);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ((*got)->ID, c.wantID);
    }
  }
}

TEST(Decode, OneTimeSchedule) {
  const auto t0 = FlexTime::UnmarshalJSON(R"("2025-11-12T19:30:00Z")").value();
  struct Case {
    const char* name;
    std::string json;
    OneTimeSchedule want;
  } cases[] = {
      {"full",
       R"({"id":"o1","agent_id":"a","message":"m","role":"user","execute_at":"x","created_at":"2025-11-12T19:30:00Z"})",
       {"o1", "a", "m", "user", "x", t0}},
      {"white space around", " \n\t{ \"id\" : \"o1\" }\r\n ", {"o1", "", "", "", "", {}}},
      {"null record", "null", {}},
      {"nulls leave fields empty", R"({"id":null,"message":null})", {}},
      {"extra keys ignored", R"({"x":{"id":"no","y":[1,{"id":"no"}]},"id":"yes","z":true,"n":-1.5e400})",
       {"yes", "", "", "", "", {}}},
      {"deeply nested extra key", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"id\":\"o\"}",
       {"o", "", "", "", "", {}}},
      {"later duplicate wins", R"({"id":"first","id":"second"})", {"second", "", "", "", "", {}}},
      {"null does not erase", R"({"id":"kept","id":null})", {"kept", "", "", "", "", {}}},
      {"case-insensitive keys", R"({"ID":"1","Agent_ID":"a","MESSAGE":"m","exeCute_At":"e"})", {"1", "a", "m", "", "e", {}}},
      {"folded duplicate, later wins", R"({"agent_id":"exact","AGENT_ID":"folded"})", {"", "folded", "", "", "", {}}},
      {"long s folds to s", "{\"me\xC5\xBF\xC5\xBF" "age\":\"m\"}", {"", "", "m", "", "", {}}},
      {"dotless i is not i", "{\"\xC4\xB1" "d\":\"no\"}", {}},
      {"escapes", R"({"message":"a\"b\\c\n\u00e9\ud83d\ude00\/"})", {"", "", "a\"b\\c\n\u00e9\U0001F600/", "", "", {}}},
      {"lone surrogates", R"({"message":"\ud800x\udc00\ud800\ud800\udc00\uDBFF"})",
       {"", "", "\uFFFDx\uFFFD\uFFFD\U00010000\uFFFD", "", "", {}}},
      {"invalid UTF-8", "{\"message\":\"a\xff\xc3(\xe2\x82\"}", {"", "", "a\uFFFD\uFFFD(\uFFFD\uFFFD", "", "", {}}},
      {"absent created_at is zero", R"({"id":"o"})", {"o", "", "", "", "", {}}},
      {"created_at with white space", R"({"created_at" :  "2025-11-12T19:30:00Z" })", {"", "", "", "", "", t0}},
  };
  for (const auto& c : cases) {
    auto got = DecodeOneTimeSchedule(c.json);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ((*got)->ID, c.want.ID) << c.name;
    EXPECT_EQ((*got)->AgentID, c.want.AgentID) << c.name;
    EXPECT_EQ((*got)->Message, c.want.Message) << c.name;
    EXPECT_EQ((*got)->Role, c.want.Role) << c.name;
    EXPECT_EQ((*got)->ExecuteAt, c.want.ExecuteAt) << c.name;
    EXPECT_EQ((*got)->CreatedAt, c.want.CreatedAt) << c.name;
  }
}

TEST(Decode, Errors) {
  struct Case {
    std::string json, want;  // want: the whole message, or a part of it after '~'
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"<html><body>hi</body></html>", "~syntax error"},
      {R"({"id":"a"} x)", "~syntax error"},
      {R"({"id":"a"}{})", "~syntax error"},
      {"\xEF\xBB\xBF{}", "~byte order mark"},
      {R"({"id":1})", "json: cannot unmarshal number into field id of type string"},
      {R"({"role":true})", "json: cannot unmarshal bool into field role of type string"},
      {R"({"message":{"a":1}})", "json: cannot unmarshal object into field message of type string"},
      {R"({"agent_id":[]})", "json: cannot unmarshal array into field agent_id of type string"},
      {"[]", "json: cannot unmarshal array into value of type OneTimeSchedule"},
      {R"("x")", "json: cannot unmarshal string into value of type OneTimeSchedule"},
      // A syntax error anywhere wins over a type error.
      {R"({"id":1,)", "~syntax error"},
      {R"({"created_at":null})", R"(parsing time "null": cannot parse "null" as year)"},
      {R"({"created_at":""})", R"(parsing time "": cannot parse "" as year)"},
      {R"({"created_at":12})", R"(parsing time "12": cannot parse "12" as year)"},
      {R"({"created_at":{"a": "b"}})", R"(parsing time "{\"a\": \"b\"}": cannot parse "{\"a\": \"b\"}" as year)"},
      {R"({"created_at":"2025-11-12T19:30:00\u005a"})", "~parsing time \"2025-11-12T19:30:00\\\\u005a\""},
      // created_at fails at once, ahead of a type error found earlier.
      {R"({"id":1,"created_at":"bad","role":2})", R"(parsing time "bad": cannot parse "bad" as year)"},
      {R"({"CREATED_AT":"2025-02-30T10:00:00Z"})", R"(parsing time "2025-02-30T10:00:00Z": day out of range)"},
      // ... but the text must still be valid JSON.
      {R"({"created_at":"bad",})", "~syntax error"},
      {"[" + std::string(100000, '[') + "]", "~syntax error"},
      {R"({"id":"a\x"})", "~syntax error"},
      {R"({"id":"a\u12g4"})", "~syntax error"},
      {"{\"id\":\"a\x01\"}", "~syntax error"},
      {R"({"id":01})", "~syntax error"},
      {R"({"id":1.})", "~syntax error"},
      {R"({"id":nul})", "~syntax error"},
      // A long text is quoted by its start.
      {R"({"created_at":")" + std::string(5000, 'x') + "\"}",
       "parsing time \"" + std::string(200, 'x') + "...\": cannot parse \"" + std::string(200, 'x') + "...\" as year"},
      {"{\"created_at\":\"2025-11-12T19:30:00Z" + std::string(3000, '\xff') + "\"}",
       "parsing time \"2025-11-12T19:30:00Z" + [] {
         std::string s;
         for (int k = 0; k < 60; ++k) s += "\uFFFD";
         return s;
       }() + "...\": extra text \"Z" + [] {
         std::string s;
         for (int k = 0; k < 66; ++k) s += "\uFFFD";
         return s;
       }() + "...\""},
  };
  for (const auto& c : cases) {
    auto got = DecodeOneTimeSchedule(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    if (c.want.starts_with('~'))
      EXPECT_NE(got.error().message.find(c.want.substr(1)), std::string::npos) << c.json << " -> " << got.error().message;
    else
      EXPECT_EQ(got.error().message, c.want) << c.json;
  }
}

TEST(Decode, RecurringLastRun) {
  struct Case {
    std::string json;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"id":"r"})", std::nullopt},
      {R"({"last_run":null})", std::nullopt},
      {R"({"last_run":""})", ""},
      {R"({"Last_Run":"2025-11-12 10:00"})", "2025-11-12 10:00"},
      {R"({"last_run":"x","last_run":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeRecurringSchedule(c.json);
    ASSERT_TRUE(got.has_value()) << c.json;
    EXPECT_EQ((*got)->LastRun, c.want) << c.json;
  }
  EXPECT_EQ(DecodeRecurringSchedule(R"({"last_run":5})").error().message,
            "json: cannot unmarshal number into field last_run of type string");
  auto full = DecodeRecurringSchedule(
      R"({"id":"r","agent_id":"a","message":"m","role":"user","cron":"0 9 * * *","created_at":"2025-11-12T19:30:00"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)->CronString, "0 9 * * *");
  EXPECT_EQ((*full)->CreatedAt.MarshalJSON().value(), R"("2025-11-12T19:30:00Z")");
}

TEST(Decode, Lists) {
  struct Case {
    std::string json;
    std::vector<std::string> ids;  // ScheduleID of each element
  } cases[] = {
      {"null", {}},
      {" [ ] ", {}},
      {R"([{"schedule_id":"1"},null,{"SCHEDULE_ID":"3","run_id":"r"}])", {"1", "", "3"}},
      {R"([{"schedule_id":"1","extra":[[{"schedule_id":"x"}]]},{}])", {"1", ""}},
  };
  for (const auto& c : cases) {
    auto got = DecodeExecutionResultList(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    std::vector<std::string> ids;
    for (const auto& r : *got) ids.emplace_back(r.ScheduleID);
    EXPECT_EQ(ids, c.ids) << c.json;
  }
  const char* rejected[] = {
      "{}", R"("x")", "1", "[1]", R"([{"run_id":2}])", "[[]]", "[", "[{}]]",
  };
  for (const char* json : rejected) EXPECT_FALSE(DecodeExecutionResultList(json).has_value()) << json;
  EXPECT_EQ(DecodeOneTimeScheduleList("{}").error().message,
            "json: cannot unmarshal object into value of type list of OneTimeSchedule");
  EXPECT_FALSE(DecodeRecurringScheduleList(R"([{"created_at":"2025-11-12"}])").has_value());
}

// A list decodes its texts in place in the body it keeps, or into its arena
// when a repair makes a text longer than its JSON form; either way each
// element must read exactly as the same object decoded on its own, also
// after the list has moved.
TEST(Decode, ListElementsReadAsTheRecordsAlone) {
  const std::string longBad(20000, '\xff');  // longer than an arena block once repaired
  const std::string elements[] = {
      R"({"id":"plain","agent_id":"a","message":"hello","role":"user","execute_at":"x"})",
      R"({"id":"e","message":"a\"b\\c\n\u00e9\ud83d\ude00\/ \u003cb\u003e","role":"\u0072ole"})",
      // Room from the escape before it: the repair still fits in place.
      "{\"message\":\"\\u00e9\\u00e9\xff tail\",\"role\":\"r\"}",
      // No room: the text moves to the arena.
      "{\"message\":\"\\n\xff\",\"role\":\"r\"}",
      "{\"message\":\"\xff\xff\xff\",\"id\":\"\xc3(\",\"agent_id\":\"x\\u0041\xe2\x82\"}",
      "{\"message\":\"" + longBad + "\"}",
      R"({"M\u0065SSAGE":"escaped key","id":"\ud800 lone","Id":"later wins"})",
      R"({"message":"","execute_at":null,"created_at":"2025-11-12T14:30:00.5-05:00"})",
  };
  std::string json = "[";
  for (int copy = 0; copy < 3; ++copy)
    for (const auto& e : elements) json += (json.size() > 1 ? "," : "") + e;
  json += "]";

  auto decoded = DecodeOneTimeScheduleList(json);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  const OneTimeScheduleList list = std::move(*decoded);
  ASSERT_EQ(list.size(), 3 * std::size(elements));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto alone = DecodeOneTimeSchedule(elements[i % std::size(elements)]).value();
    const auto& got = list[i];
    EXPECT_EQ(got.ID, alone->ID) << i;
    EXPECT_EQ(got.AgentID, alone->AgentID) << i;
    EXPECT_EQ(got.Message, alone->Message) << i;
    EXPECT_EQ(got.Role, alone->Role) << i;
    EXPECT_EQ(got.ExecuteAt, alone->ExecuteAt) << i;
    EXPECT_EQ(got.CreatedAt, alone->CreatedAt) << i;
  }
  EXPECT_EQ(list[1].Message, "a\"b\\c\n\u00e9\U0001F600/ <b>");
  EXPECT_EQ(list[3].Message, "\n\uFFFD");
  EXPECT_EQ(list[5].Message.size(), 3 * longBad.size());

  // Many repaired texts fill several arena blocks.
  std::string many = "[";
  for (int i = 0; i < 3000; ++i) many += (i ? "," : "") + std::string("{\"schedule_id\":\"\xff\xfe#") + std::to_string(i) + "\"}";
  auto results = DecodeExecutionResultList(many + "]");
  ASSERT_TRUE(results.has_value());
  ASSERT_EQ(results->size(), 3000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ((*results)[i].ScheduleID, "\uFFFD\uFFFD#" + std::to_string(i));

  // A list whose records span many pages.
  std::string big = "[";
  for (int i = 0; i < 50000; ++i) big += (i ? ",{\"run_id\":\"r" : "{\"run_id\":\"r") + std::to_string(i) + "\"}";
  auto bigList = DecodeExecutionResultList(big + "]");
  ASSERT_TRUE(bigList.has_value());
  ASSERT_EQ(bigList->size(), 50000u);
  EXPECT_EQ(bigList->front().RunID, "r0");
  EXPECT_EQ(bigList->back().RunID, "r49999");
}

std::string encodedText(const std::string& json) { return json; }
std::string encodedText(const Result<std::string>& json) {
  return json ? *json : "unencodable: " + json.error().message;
}

// Every field of every record, or the error.
template <class L>
std::string described(const Result<L>& got) {
  if (!got) return "error: " + got.error().message;
  std::string out;
  for (const auto& r : *got) {
    out += encodedText(EncodeJSON(r));
    out += '\n';
  }
  return out;
}

// The same list with its records lent one at a time and none kept.
template <class L>
using StreamOf = RecordStream<typename L::value_type>;

template <class L>
void expectSameInPieces(const std::string& json, Result<L> (*whole)(std::string_view)) {
  const std::string want = described(whole(json));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}, std::size_t{4096}, json.size()}) {
    // Each record is seen once, in order, as it will be in the list.
    std::string seen;
    // Half the time the length is not announced (a chunked reply).
    auto got = DecodeInPieces<L>(json, piece, piece % 2 == 0,
                                 [&](const typename L::value_type& r) { seen += encodedText(EncodeJSON(r)) + "\n"; });
    EXPECT_EQ(described(got), want) << "pieces of " << piece << " bytes of:\n" << json;
    if (got) {
      EXPECT_EQ(seen, want) << json;
    }
    // Lent one at a time, read through a window: the same records, or the
    // same error.
    std::string lent;
    auto streamed = DecodeInPieces<StreamOf<L>>(json, piece, piece % 2 == 1, [&](const typename L::value_type& r) {
      lent += encodedText(EncodeJSON(r)) + "\n";
      return true;
    });
    EXPECT_EQ(streamed ? lent : "error: " + streamed.error().message, want)
        << "lent, pieces of " << piece << " bytes of:\n" << json;
    if (streamed && got) {
      EXPECT_EQ(streamed->size(), got->size());
    }
  }
}

// A list decoded while its body arrives gives what the whole body gives,
// wherever the pieces are cut: inside escapes, characters, keys, literals,
// numbers and the space between them.
TEST(Decode, ListsInPiecesMatchWholeBodies) {
  std::string growing = "[";
  for (int i = 0; i < 300; ++i)
    growing += (i ? "," : "") + std::string(R"({"id":"g)") + std::to_string(i) + "\"" +
               (i == 0 ? R"(,"message":")" + std::string(500, 'm') + "\"" : "") + "}";
  growing += "]";
  std::string shrinking = "[";
  for (int i = 0; i < 300; ++i)
    shrinking += (i ? "," : "") + std::string(R"({"run_id":"r)") + std::to_string(i) + R"(","message":")" +
                 std::string(i < 10 ? 2 : 40, 'x') + "\"}";
  shrinking += "]";
  // Long enough for the kept texts to fall far behind the read position
  // (dropped fields make the gap), with escapes and repairs among them, and
  // the same with an error near the end, whose offset counts every byte.
  std::string sliding = "[";
  for (int i = 0; i < 2000; ++i)
    sliding += (i ? "," : "") + std::string(R"({"pad":")") + std::string(100, 'p') + R"(","id":"s)" +
               std::to_string(i) + "\\n\\u00e9\xff" + R"(","agent_id":"a","created_at":"2025-11-12T19:30:00Z"})";
  const std::string slidingBroken = sliding.substr(0, sliding.size() - 40) + "},x]";
  sliding += "]";
  const std::string inputs[] = {
      sliding,
      slidingBroken,
      "[]",
      " \r\n[ ]\t",
      "null",
      "{}",
      "\"text\"",
      "[",
      "[{\"id\":\"a\"}",
      "[{\"id\":\"a\"},]",
      "[{\"id\":\"a\"}] x",
      "[{\"id\":\"a\"}]]",
      "\xEF\xBB\xBF[]",
      "  \xEF\xBB",
      "   ",
      R"([{"id":"a\"b\\c\/d\u00e9\ud83d\ude00\ud800x","message":"\n\t\b\f\r","schedule_id":"\u0041"}])",
      R"([{"id":"\ud800"},{"id":"\ud83d\u"},{"id":"\uzzzz"}])",
      R"([{"id":"\q"}])",
      "[{\"message\":\"\xff\xfe ok \xc3\",\"id\":\"\xe2\x82\xac\xf0\x9f\x98\x80\"}]",
      "[{\"message\":\"\xe2\x82",
      "[{\"id\":\"a\x01\"}]",
      R"([{"x":-1.5e+3,"y":[1,{"z":[true,false,null,0,-0.25E-2]}],"id":"n","w":{}}])",
      R"([{"x":01}])",
      R"([{"x":1.}])",
      R"([{"x":1e}])",
      R"([tru])",
      R"([nul)",
      R"([{"id":5,"message":"m"},1,"s",{"id":"ok"},null])",
      R"([{"created_at":"2025-11-12T19:30:00Z","id":"t"},{"created_at":"2025-11-12T19:30:00\u005a"}])",
      R"([{"created_at":"nope","id":"bad time"},{"id":"after"}])",
      "[{\"created_at\":\"2025-11-12\xff\"}]",
      R"([{"created_at":null},{"created_at":12}])",
      R"([{"ID":"u","Agent_Id":"v","\u212a":1,"id":"a","id":"b"}])",
      R"([{"last_run":null,"cron":"* * * * *"},{"last_run":""},{"last_run":"x"},{"last_run":7}])",
      "\n[\r\n {\t\"id\" : \"a\" ,\n\"message\"\r:\"b\" } ,{ } ]\n",
      growing,
      shrinking,
  };
  for (const auto& json : inputs) {
    expectSameInPieces(json, DecodeOneTimeScheduleList);
    expectSameInPieces(json, DecodeRecurringScheduleList);
    expectSameInPieces(json, DecodeExecutionResultList);
  }
}

// A list's kept texts are packed behind one another while it is read, a
// block at a time where the text lies far enough ahead; lent one record at
// a time, they stay where they are, characters past ASCII read through.
// Either way each text comes out as written whatever its length, wherever
// an escape, characters or a repair stand in it, near the list's start or
// far from it, and with the body cut anywhere.
TEST(Decode, PackedTextsOfEveryLengthAndMark) {
  struct Mark {
    std::string json, text;
  } marks[] = {
      {"", ""},
      {R"(\n)", "\n"},
      {R"(\u00e9)", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {"\xE4\xBC\x9A\xE8\xAD\xB0\xF0\x9F\x98\x80", "\xE4\xBC\x9A\xE8\xAD\xB0\xF0\x9F\x98\x80"},
      {"\xE4\xBC\x9A\xE8\xAD\xB0" R"(\t)" "\xC3\xA9\xE4\xBC", "\xE4\xBC\x9A\xE8\xAD\xB0\t\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  for (std::size_t len = 0; len <= 40; ++len) {
    for (const Mark& m : marks) {
      for (const std::size_t at : {std::size_t{0}, len / 2, len}) {
        const std::string plain = letters.substr(0, len);
        const std::string json = plain.substr(0, at) + m.json + plain.substr(at);
        const std::string want = plain.substr(0, at) + m.text + plain.substr(at);
        // The first text lies 8 bytes from where packing starts; the
        // dropped fields then put later ones farther and farther ahead.
        std::string list = R"([{"id":")" + json + R"("},{"id":")" + json + R"(","message":")" + json + "\"}";
        for (std::size_t pad : {1, 15, 16, 17, 40})
          list += R"(,{"x":")" + std::string(pad, 'p') + R"(","id":")" + json + R"(","role":")" + json + "\"}";
        list += "]";
        for (const std::size_t piece : {std::size_t{3}, std::size_t{16}, list.size()}) {
          SCOPED_TRACE(list + " in pieces of " + std::to_string(piece));
          auto got = DecodeInPieces<OneTimeScheduleList>(list, piece, true);
          ASSERT_TRUE(got.has_value()) << got.error().message;
          ASSERT_EQ(got->size(), 7u);
          for (const auto& r : *got) EXPECT_EQ(r.ID, want);
          EXPECT_EQ((*got)[1].Message, want);
          for (std::size_t k = 2; k < 7; ++k) EXPECT_EQ((*got)[k].Role, want);
          std::vector<std::string> lent;
          auto streamed = DecodeInPieces<OneTimeScheduleStream>(list, piece, true, [&](const auto& r) {
            lent.insert(lent.end(), {std::string(r.ID), std::string(r.Message), std::string(r.Role)});
            return true;
          });
          ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
          for (std::size_t k = 0; k < lent.size(); ++k)
            EXPECT_EQ(lent[k], k % 3 == 0 || (k == 4) || (k > 5 && k % 3 == 2) ? want : "") << k;
        }
      }
    }
  }
}

// The key expected next is taken only where it stands whole: a key it
// begins, one that begins it, or one a byte off anywhere is another key
// (here an unknown one, whose value is dropped), with the body's end far
// from it or near.
TEST(Decode, KeysNearTheExpectedOneAreOtherKeys) {
  const std::pair<std::string, std::string> members[] = {
      {"id", "I"}, {"agent_id", "A"}, {"message", "M"}, {"role", "R"}, {"execute_at", "E"}};
  for (std::size_t k = 0; k < std::size(members); ++k) {
    const std::string& key = members[k].first;
    std::vector<std::string> variants = {key + "x", key.substr(0, key.size() - 1), key + key};
    for (std::size_t at = 0; at < key.size(); ++at) {
      variants.push_back(key);
      variants.back()[at] = static_cast<char>(key[at] ^ 0x01);
    }
    for (const std::string& variant : variants) {
      std::string json = "[{";
      std::vector<std::string> want;
      for (std::size_t m = 0; m < std::size(members); ++m) {
        json += (m ? "," : "") + encoded(m == k ? variant : members[m].first) + ":" + encoded(members[m].second);
        want.push_back(m == k ? "" : members[m].second);
      }
      json += "}]";
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, json.size()}) {
        auto got = DecodeInPieces<OneTimeScheduleList>(json, piece, true);
        ASSERT_TRUE(got.has_value()) << json << ": " << got.error().message;
        const auto& r = (*got)[0];
        EXPECT_EQ((std::vector<std::string>{std::string(r.ID), std::string(r.AgentID), std::string(r.Message),
                                            std::string(r.Role), std::string(r.ExecuteAt)}),
                  want)
            << json << " in pieces of " << piece;
      }
    }
  }
}

// Records in the service's own form are read the short way, and any other
// form the long way from the record's first byte: each record here differs
// from that form in one place, between records that have it, so both ways
// must give what the whole body decoded gives.
TEST(Decode, RecordsInTheServicesFormAndOneStepAside) {
  const std::string oneTime =
      R"({"id":"ot_1","agent_id":"agent-7","message":"Reminder","role":"user","execute_at":"2099-01-01T09:00:00Z","created_at":"2027-01-03T02:19:02.984336Z"})";
  const std::string recurring =
      R"({"id":"rc_1","agent_id":"a","message":"m","role":"user","cron":"*/5 * * * *","last_run":"2025-11-12T19:30:00Z","created_at":"2025-11-12T19:30:00Z"})";
  const std::string result =
      R"({"schedule_id":"ot_1","schedule_type":"one-time","run_id":"r1","agent_id":"a","message":"m","executed_at":"2025-11-12T19:30:00Z"})";
  // Each variation replaces the first `from` in a record with `to`.
  struct Aside {
    const char* from;
    std::string to;
  } asides[] = {
      {"\"Reminder\"", "\"Rem\\u0069nder\""},        // an escape
      {"\"Reminder\"", "\"R\xc3\xa9minder \xe2\x82\xac\""},  // characters beyond ASCII
      {"\"Reminder\"", "\"R\xffminder\xc3\""},             // bytes to repair
      {"\"Reminder\"", "\"R\x01\""},                     // a raw control character
      {"\"Reminder\"", "5"},                            // not a string
      {"\"Reminder\"", "null"},
      {"\"message\":", "\"message\" :"},               // space
      {"{\"id\"", "{ \"id\""},
      {"\"role\"", "\"Role\""},                         // a key by case folding
      {"\"role\":\"user\",", ""},                        // a key left out
      {"\"role\":\"user\",", "\"role\":\"user\",\"role\":\"admin\","},  // twice
      {"\"role\":\"user\",", "\"extra\":[1,{\"x\":2}],\"role\":\"user\","},
      {"\"id\":\"ot_1\",\"agent_id\":\"agent-7\"", "\"agent_id\":\"agent-7\",\"id\":\"ot_1\""},  // order
      {"\"last_run\":\"2025-11-12T19:30:00Z\",", ""},       // an optional key left out
      {"\"last_run\":\"2025-11-12T19:30:00Z\"", "\"last_run\":null"},
      {"02.984336Z\"", "02.984336\""},                    // a creation time without a zone
      {"02.984336Z\"", "02.98433x\""},                    // one that does not parse
      {"02.984336Z\"", "02.984336\\u005a\""},              // one with an escape
      {"\"2027-01-03T02:19:02.984336Z\"", "null"},
      {"\"2025-11-12T19:30:00Z\"}", "\"2025-11-12T19:30:00Z\",}"},  // a comma before the end
      {"\"2025-11-12T19:30:00Z\"}", "\"2025-11-12T19:30:00Z\"]"},
      {"Z\"}", "Z\""},                                   // cut short
  };
  for (const Aside& aside : asides) {
    for (const std::string* record : {&oneTime, &recurring, &result}) {
      std::string odd = *record;
      const std::size_t at = odd.find(aside.from);
      if (at == std::string::npos) continue;
      odd.replace(at, std::strlen(aside.from), aside.to);
      const std::string json = "[" + *record + "," + odd + "," + *record + "]";
      expectSameInPieces(json, DecodeOneTimeScheduleList);
      expectSameInPieces(json, DecodeRecurringScheduleList);
      expectSameInPieces(json, DecodeExecutionResultList);
    }
  }
  // Alone, as a one-record reply (also read the short way when it can be).
  for (const Aside& aside : asides) {
    std::string odd = oneTime;
    const std::size_t at = odd.find(aside.from);
    if (at == std::string::npos) continue;
    odd.replace(at, std::strlen(aside.from), aside.to);
    const auto alone = DecodeOneTimeSchedule(odd);
    const std::string got = alone ? encodedText(EncodeJSON(**alone)) + "\n" : "error: " + alone.error().message;
    std::string want = described(DecodeOneTimeScheduleList("[" + odd + "]"));
    if (want.starts_with("error: syntax error at offset ")) continue;  // offsets differ by the bracket
    EXPECT_EQ(got, want) << odd;
  }
}

// Each record is seen as it is decoded, and its texts stay where they were
// then: a caller may keep views of them (a table measuring its rows ahead).
TEST(Decode, RecordsSeenAsTheyAreDecoded) {
  const std::string json = R"([{"id":"a","message":"first long message"},{"id":"b","message":"sec\u006fnd"},3])";
  std::vector<std::string> ids;
  auto list = DecodeWhole<OneTimeScheduleList>(json, [&](const OneTimeScheduleList::value_type& r) {
    ids.emplace_back(r.ID);
  });
  ASSERT_FALSE(list.has_value());  // the 3 is no record
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", ""}));

  std::vector<std::string_view> seen;
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, json.size()}) {
    seen.clear();
    auto good = DecodeInPieces<OneTimeScheduleList>(json.substr(0, json.size() - 3) + "]", piece, false,
                                                    [&](const OneTimeScheduleList::value_type& r) {
                                                      seen.push_back(r.Message);
                                                    });
    ASSERT_TRUE(good.has_value()) << good.error().message;
    const OneTimeScheduleList moved = std::move(*good);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(moved[0].Message.data(), seen[0].data());
    EXPECT_EQ(moved[1].Message.data(), seen[1].data());
    EXPECT_EQ(moved[0].Message, "first long message");
    EXPECT_EQ(moved[1].Message, "second");
    EXPECT_EQ(moved[1].ID, "b");
  }
}

TEST(Decode, RoundTripsEncodedRecords) {
  RecurringSchedule r{"id <1>", "a\u2028", "m\xff\n", "", "* * * * *", "",
                      FlexTime::UnmarshalJSON(R"("2025-11-12T14:30:00.000123-05:00")").value()};
  auto back = DecodeRecurringSchedule(EncodeJSON(r).value()).value();
  EXPECT_EQ(back->ID, r.ID);
  EXPECT_EQ(back->AgentID, r.AgentID);
  EXPECT_EQ(back->Message, "m\uFFFD\n");
  EXPECT_EQ(back->LastRun, r.LastRun);
  EXPECT_EQ(back->CreatedAt, r.CreatedAt);

  OneTimeScheduleCreate o{"agent", "R&D <draft>", "user", "2025-11-12T19:30:00Z"};
  auto ob = DecodeOneTimeScheduleCreate(EncodeJSON(o)).value();
  EXPECT_EQ(ob.Message, o.Message);
  EXPECT_EQ(ob.ExecuteAt, o.ExecuteAt);
  auto rb = DecodeRecurringScheduleCreate(R"({"agent_id":"a","Cron":"0 * * * *","role":7})");
  EXPECT_EQ(rb.error().message, "json: cannot unmarshal number into field role of type string");
  EXPECT_EQ(DecodeRecurringScheduleCreate(R"({"cron":"0 * * * *"})").value().CronString, "0 * * * *");
}

}  // namespace
}  // namespace quarn::records
