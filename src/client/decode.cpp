// Response and request-body decoding: one hand-written pass over the text
// that checks the whole JSON grammar and fills the records as it goes. The
// text is decoded in place: a string's unescaped form is never longer than
// its JSON form, so it is written over it in the same buffer and the records
// of a list point there. Only a repair that lengthens a text (an invalid
// byte becomes U+FFFD) puts it elsewhere: the list's arena.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client/types.h"
#include "common/ascii.h"
#include "common/utf8.h"

namespace quarn::client {

namespace {

using ascii::IsDigit;
using ascii::IsHex;

int hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = ascii::HexValue(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// created_at reaches FlexTime as raw text, but with the same repairs a
// decoded string gets: each bad byte and each lone surrogate escape becomes
// U+FFFD (the escape as the text \ufffd), so error messages quote clean text.
std::string repairedRaw(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  std::size_t i = 0;
  const std::size_t n = in.size();
  const char* end = in.data() + n;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (!inString || c == '"') {
      if (c == '"') inString = !inString;
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\\' && i + 1 < n && in[i + 1] == 'u') {
      const int v = hex4(in.data() + i + 2, end);
      std::size_t len = v >= 0 ? 6 : 2;
      bool lone = false;
      if (v >= 0xD800 && v <= 0xDBFF) {
        const int low = (i + 7 < n && in[i + 6] == '\\' && in[i + 7] == 'u') ? hex4(in.data() + i + 8, end) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) len = 12;
        else lone = true;
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        lone = true;
      }
      out.append(lone ? std::string_view("\\ufffd") : in.substr(i, len));
      i += len;
    } else if (c == '\\') {
      out.append(in.substr(i, std::min<std::size_t>(2, n - i)));
      i += 2;
    } else if (c >= 0x80) {
      const std::size_t len = utf8::ValidLength(in, i);
      out.append(len == 0 ? kReplacement : in.substr(i, len));
      i += len == 0 ? 1 : len;
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

// Simple case folding restricted to what can equal an ASCII key: ASCII
// letters, plus U+017F (folds to s) and U+212A KELVIN SIGN (folds to k).
bool foldEqual(std::string_view in, std::string_view key) {
  std::size_t i = 0, j = 0;
  while (i < in.size() && j < key.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    char k = key[j];
    if (c < 0x80) {
      char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : static_cast<char>(c);
      if (l != k) return false;
      ++i;
    } else if (k == 's' && in.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (k == 'k' && in.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
    ++j;
  }
  return i == in.size() && j == key.size();
}

enum class Kind { Text, OptText, Time };

template <class R, class Text>
struct Field {
  std::string_view key;
  Kind kind;
  Text R::*text = nullptr;
  std::optional<Text> R::*opt = nullptr;
  FlexTime R::*time = nullptr;
};

template <class R>
struct Record;

template <class T>
struct Record<BasicOneTimeSchedule<T>> {
  using R = BasicOneTimeSchedule<T>;
  using Text = T;
  static constexpr std::string_view name = "OneTimeSchedule";
  static constexpr std::array<Field<R, T>, 6> fields{{
      {"id", Kind::Text, &R::ID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"execute_at", Kind::Text, &R::ExecuteAt},
      {"created_at", Kind::Time, nullptr, nullptr, &R::CreatedAt},
  }};
};

template <class T>
struct Record<BasicRecurringSchedule<T>> {
  using R = BasicRecurringSchedule<T>;
  using Text = T;
  static constexpr std::string_view name = "RecurringSchedule";
  static constexpr std::array<Field<R, T>, 7> fields{{
      {"id", Kind::Text, &R::ID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"cron", Kind::Text, &R::CronString},
      {"last_run", Kind::OptText, nullptr, &R::LastRun},
      {"created_at", Kind::Time, nullptr, nullptr, &R::CreatedAt},
  }};
};

template <class T>
struct Record<BasicExecutionResult<T>> {
  using R = BasicExecutionResult<T>;
  using Text = T;
  static constexpr std::string_view name = "ExecutionResult";
  static constexpr std::array<Field<R, T>, 6> fields{{
      {"schedule_id", Kind::Text, &R::ScheduleID},
      {"schedule_type", Kind::Text, &R::ScheduleType},
      {"run_id", Kind::Text, &R::RunID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"executed_at", Kind::Text, &R::ExecutedAt},
  }};
};

template <>
struct Record<OneTimeScheduleCreate> {
  using R = OneTimeScheduleCreate;
  using Text = std::string;
  static constexpr std::string_view name = "OneTimeScheduleCreate";
  static constexpr std::array<Field<R, Text>, 4> fields{{
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"execute_at", Kind::Text, &R::ExecuteAt},
  }};
};

template <>
struct Record<RecurringScheduleCreate> {
  using R = RecurringScheduleCreate;
  using Text = std::string;
  static constexpr std::string_view name = "RecurringScheduleCreate";
  static constexpr std::array<Field<R, Text>, 4> fields{{
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"cron", Kind::Text, &R::CronString},
  }};
};

template <class R>
using FieldOf = Field<R, typename Record<R>::Text>;

// `hint` is the field after the one matched last: the service writes the
// keys in declaration order, so the first comparison nearly always hits.
template <class R>
const FieldOf<R>* matchKey(std::string_view key, std::size_t hint) {
  const auto& fields = Record<R>::fields;
  if (hint < fields.size() && fields[hint].key == key) return &fields[hint];
  for (const auto& f : fields)
    if (f.key == key) return &f;
  for (const auto& f : Record<R>::fields)
    if (foldEqual(key, f.key)) return &f;
  return nullptr;
}

enum class JType { Null, Bool, Number, String, Object, Array };

std::string_view typeName(JType t) {
  switch (t) {
    case JType::Null: return "null";
    case JType::Bool: return "bool";
    case JType::Number: return "number";
    case JType::String: return "string";
    case JType::Object: return "object";
    case JType::Array: return "array";
  }
  return "value";
}

// The grammar: RFC 8259 with no extensions. Strings may hold any bytes but
// raw control characters; bad UTF-8 is repaired, not refused. Nesting is
// tracked on a heap stack, so depth costs memory, never the call stack.
// The scanner reads a writable buffer: strings that are kept are unescaped
// over their own bytes, behind the read position, so what is still to be
// read never changes.
class Scanner {
 public:
  // Over `body`, whole, or still arriving when there is a `source`: then
  // `body` holds what is here and `source` appends the rest within its
  // capacity, so nothing moves, and the scanner asks for more wherever it
  // needs a byte past the end.
  Scanner(std::string& body, BodySource* source)
      : begin_(body.data()), p_(body.data()), end_(body.data() + body.size()), src_(source), body_(&body) {}

  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }
  const char* pos() const { return p_; }
  const char* end() const { return end_; }
  // The last string read was written to a scratch copy (its text is there
  // until the next string) instead of over its own bytes.
  bool spilled() const { return spilled_; }
  // The last string read had no escape and no bad byte.
  bool clean() const { return clean_; }

  // The hot readers are inlined; asking for more input is not.
#define QUARN_HOT [[gnu::always_inline]] inline
  QUARN_HOT void skipSpace() {
    // Compact JSON has none: one comparison for the common case.
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    do {
      while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    } while (p_ == end_ && refill());
  }
  QUARN_HOT bool atEnd() { return p_ == end_ && !refill(); }
  // The next byte, or 0 at the end (a NUL is never valid outside a string).
  QUARN_HOT char peek() { return p_ < end_ || refill() ? *p_ : '\0'; }

  // Where the scanner is in the input as it came, whatever slid.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_) + slid_; }

  // Makes Kept texts go behind one another from the start of the buffer.
  void compactKept() {
    compact_ = true;
    out_ = p_;
  }
  // The bytes the Kept texts take from the start of the buffer.
  std::size_t kept() const { return static_cast<std::size_t>(out_ - begin_); }

  // Between two elements of a body still arriving: once the Kept texts lag
  // well behind the read position, the few bytes read but not yet scanned
  // slide down behind them, and the next piece lands there. The body then
  // takes about the room of its kept texts, not of the whole reply: fresh
  // memory is the dearest part of a long list. Nothing points into the
  // bytes that move.
  void slide() {
    constexpr std::size_t kGap = 64u << 10, kLeft = 16u << 10;
    if (!compact_) return;
    const auto gap = static_cast<std::size_t>(p_ - out_), left = static_cast<std::size_t>(end_ - p_);
    if (gap < kGap || left > kLeft) return;
    std::memmove(out_, p_, left);
    slid_ += gap;
    p_ = out_;
    end_ = out_ + left;
    body_->resize(static_cast<std::size_t>(end_ - begin_));
  }

  // At least n bytes ahead, unless the input ends first.
  QUARN_HOT bool ensure(std::size_t n) {
    while (static_cast<std::size_t>(end_ - p_) < n)
      if (!refill()) return false;
    return true;
  }

  QUARN_HOT bool expect(char c, const char* what) {
    if ((p_ < end_ || refill()) && *p_ == c) {
      ++p_;
      return true;
    }
    return fail(what);
  }

  bool fail(const char* what) {
    if (error_) return false;
    std::string msg = "syntax error at offset " + std::to_string(offset()) + ": ";
    if (p_ >= end_) {
      msg += "unexpected end of JSON input";
    } else {
      const auto c = static_cast<unsigned char>(*p_);
      char shown[16];
      if (c >= 0x20 && c < 0x7F) std::snprintf(shown, sizeof shown, "'%c'", c);
      else std::snprintf(shown, sizeof shown, "byte 0x%02x", c);
      msg += std::string("invalid character ") + shown + " " + what;
    }
    error_ = Error{std::move(msg)};
    return false;
  }

  // fail() for the string reader: a null view.
  std::string_view failed(const char* what) {
    fail(what);
    return {};
  }

  // The type a value starting here has; fails when nothing can start here.
  bool typeAhead(JType& t) {
    switch (peek()) {
      case '"': t = JType::String; return true;
      case '{': t = JType::Object; return true;
      case '[': t = JType::Array; return true;
      case 't':
      case 'f': t = JType::Bool; return true;
      case 'n': t = JType::Null; return true;
      default:
        if (peek() == '-' || IsDigit(peek())) {
          t = JType::Number;
          return true;
        }
        return fail("looking for the start of a value");
    }
  }

  bool literal(std::string_view word) {
    ensure(word.size());
    if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return true;
    }
    // Point at the first byte that differs.
    for (std::size_t k = 0; p_ < end_ && k < word.size() && *p_ == word[k]; ++k) ++p_;
    return fail("in literal");
  }

  bool number() {
    if (peek() == '-') ++p_;
    if (peek() == '0') {
      ++p_;
    } else if (IsDigit(peek())) {
      while (IsDigit(peek())) ++p_;
    } else {
      return fail("in number");
    }
    if (peek() == '.') {
      ++p_;
      if (!(IsDigit(peek()))) return fail("after decimal point in number");
      while (IsDigit(peek())) ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!(IsDigit(peek()))) return fail("in exponent of number");
      while (IsDigit(peek())) ++p_;
    }
    return true;
  }

  // Takes the string `"key"` when it stands here verbatim. Keys are plain
  // ASCII, so such text is exactly that key with nothing to unescape.
  QUARN_HOT bool takeKey(std::string_view key) {
    const std::size_t n = key.size();
    if (!ensure(n + 2) || p_[n + 1] != '"') return false;
    // Keys are short: two overlapping loads of a word, not a call to memcmp.
    const char* at = p_ + 1;
    auto same = [&](std::size_t from, auto word) {
      decltype(word) a, b;
      std::memcpy(&a, at + from, sizeof a);
      std::memcpy(&b, key.data() + from, sizeof b);
      return a == b;
    };
    bool equal;
    if (n >= 8) {
      equal = n <= 16 ? same(0, uint64_t{}) && same(n - 8, uint64_t{}) : std::memcmp(at, key.data(), n) == 0;
    } else if (n >= 4) {
      equal = same(0, uint32_t{}) && same(n - 4, uint32_t{});
    } else {
      equal = true;
      for (std::size_t k = 0; k < n; ++k) equal = equal && at[k] == key[k];
    }
    if (!equal) return false;
    p_ += n + 2;
    return true;
  }

  // A string starting at the opening quote; a null view when it is not
  // valid. With Keep the result is its unescaped, repaired text: over the
  // string's own bytes, or in the scratch copy when a repair needs more room
  // than the JSON form had. Without Keep the string is only checked, nothing
  // is written and the result is an empty view that is not null. (Returned,
  // not stored through a reference, so it stays in registers.)
  // A Kept text of a body still arriving is written behind the texts kept
  // before it instead of over its own bytes (see slide).
  template <bool Keep, bool Kept = false>
  std::string_view string() {
    ++p_;  // the opening quote
    char* const start = Kept && compact_ ? out_ : p_;
    char* run = p_;  // read, not yet written out
    char* w = start;  // where the text written out ends
    spilled_ = false;
    clean_ = true;
    // Writes [run, p_) out.
    auto flush = [&] {
      if (spilled_) {
        spill_.append(run, p_);
      } else {
        if (w != run) std::memmove(w, run, static_cast<std::size_t>(p_ - run));
        w += p_ - run;
      }
    };
    // Writes bytes standing for the input up to p_: in place while they fit
    // behind the read position, else the text moves to the scratch copy.
    auto put = [&](const char* bytes, std::size_t n) {
      if (!spilled_ && w + n <= p_) {
        std::memcpy(w, bytes, n);
        w += n;
        return;
      }
      if (!spilled_) {
        spill_.assign(start, w);
        spilled_ = true;
      }
      spill_.append(bytes, n);
    };
    for (;;) {
      p_ = scanPlain(p_);
      if (p_ >= end_) {
        if (refill()) continue;
        return failed("in string");
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if constexpr (Keep) flush();
        ++p_;
        if constexpr (Keep) {
          if (spilled_) return spill_;
          if (Kept && compact_) out_ = w;
          return {start, static_cast<std::size_t>(w - start)};
        }
        return {start, 0};
      }
      if (c < 0x20) return failed("in string literal");
      if (c >= 0x80) {
        ensure(4);  // the longest character
        const std::size_t len = utf8::ValidLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (len != 0) {
          p_ += len;
          continue;
        }
        clean_ = false;
        if constexpr (Keep) {
          flush();
          ++p_;
          put(kReplacement.data(), kReplacement.size());
        } else {
          ++p_;
        }
        run = p_;
        continue;
      }
      // A backslash.
      clean_ = false;
      ensure(12);  // the longest escape: a surrogate pair
      if constexpr (Keep) flush();
      char buf[4];
      std::size_t n = 0;
      if (!escape(buf, n)) return {};
      if constexpr (Keep) put(buf, n);
      run = p_;
    }
  }

  // Any value, checked and dropped; containers by an explicit stack.
  bool skipValue() {
    stack_.clear();
    for (;;) {
      // A value.
      switch (peek()) {
        case '"':
          if (!string<false>().data()) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        case '[':
          ++p_;
          skipSpace();
          if (peek() == ']') {
            ++p_;
            break;
          }
          stack_.push_back(']');
          continue;
        case '{':
          ++p_;
          skipSpace();
          if (peek() == '}') {
            ++p_;
            break;
          }
          stack_.push_back('}');
          if (!memberKey()) return false;
          continue;
        default:
          if (peek() != '-' && !IsDigit(peek())) return fail("looking for the start of a value");
          if (!number()) return false;
      }
      // After a value: a separator, or the ends of containers.
      for (;;) {
        if (stack_.empty()) return true;
        skipSpace();
        const char close = stack_.back();
        if (peek() == ',') {
          ++p_;
          skipSpace();
          if (close == '}' && !memberKey()) return false;
          break;
        }
        if (peek() != close) return fail(close == '}' ? "after object key:value pair" : "after array element");
        ++p_;
        stack_.pop_back();
      }
    }
  }

 private:
  // A key, the colon and the space up to the value, for skipped objects.
  bool memberKey() {
    if (peek() != '"') return fail("looking for the beginning of object key string");
    if (!string<false>().data()) return false;
    skipSpace();
    if (!expect(':', "after object key")) return false;
    skipSpace();
    return true;
  }

  // Until the first byte a string must look at: quote, backslash, control
  // character or non-ASCII.
  const char* scanPlainImpl(const char* p) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed compare: bytes >= 0x80 are negative, so both they and the
      // control characters are below 0x20.
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    while (p < end_) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p;
    }
    return p;
  }
  char* scanPlain(char* p) const { return p + (scanPlainImpl(p) - p); }

  // At a backslash: checks the escape and puts its text (at most four
  // bytes, never more than the escape's own) in `buf`.
  bool escape(char* buf, std::size_t& n) {
    ++p_;
    if (p_ >= end_) return fail("in string escape code");
    const char c = *p_++;
    char simple = 0;
    switch (c) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default:
        --p_;
        return fail("in string escape code");
    }
    if (simple) {
      buf[0] = simple;
      n = 1;
      return true;
    }
    const int v = hex4(p_, end_);
    if (v < 0) {
      while (p_ < end_ && IsHex(*p_)) ++p_;
      return fail("in \\u hexadecimal character escape");
    }
    p_ += 4;
    unsigned cp = static_cast<unsigned>(v);
    if (v >= 0xD800 && v <= 0xDBFF) {
      // Only a directly following low surrogate escape completes the pair;
      // anything else is read again on its own.
      const int low = (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') ? hex4(p_ + 2, end_) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        p_ += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned>(low - 0xDC00);
      } else {
        cp = 0xFFFD;
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      cp = 0xFFFD;
    }
    n = encode(static_cast<char32_t>(cp), buf);
    return true;
  }

  static std::size_t encode(char32_t cp, char* buf) {
    std::string tmp;
    utf8::Encode(cp, tmp);  // short: stays in the string's own buffer
    std::memcpy(buf, tmp.data(), tmp.size());
    return tmp.size();
  }

#undef QUARN_HOT
  // More of the body, when it is still arriving; false once it is all here.
  [[gnu::noinline]] bool refill() {
    if (!src_) return false;
    if (src_->More(*body_) == 0) {
      src_ = nullptr;
      return false;
    }
    end_ = body_->data() + body_->size();
    return true;
  }

  const char* begin_;
  char* p_;
  char* end_;
  BodySource* src_ = nullptr;
  std::string* body_ = nullptr;
  bool compact_ = false;
  char* out_ = nullptr;   // where the next Kept text goes, when compact_
  std::size_t slid_ = 0;  // input bytes that slid out of the buffer
  std::string stack_;
  std::string spill_;
  bool spilled_ = false;
  bool clean_ = true;
  std::optional<Error> error_;
};

// Fills records of type R from a scanner. Anything the records do not take
// (unknown keys, values of the wrong type) is skipped as a whole, so nested
// keys never reach a record. A syntax error ends everything; a created_at
// failure ends the filling but the text is still checked; a type error is
// kept (the first one) while the rest is read. Records with view texts get
// views into the buffer, or into `arena` for spilled texts.
template <class R>
class Decoder {
  using Text = typename Record<R>::Text;
  static constexpr bool kViews = std::is_same_v<Text, std::string_view>;

 public:
  // Over `body`, whole, or still arriving from `source`, `length` bytes in
  // all (0: not known); then the texts the records keep are packed at the
  // start of the body as they are read.
  Decoder(std::string& body, BodySource* source, std::size_t length, TextArena* arena)
      : in_(body, source), arena_(arena), streaming_(source != nullptr), expected_(length) {
    if (streaming_) in_.compactKept();
  }
  void onEach(const EachRecord<R>* each) { each_ = each && *each ? each : nullptr; }
  std::size_t kept() const { return in_.kept(); }

  // What the decoders check before the grammar: that there is a value at
  // all, and no byte order mark before it.
  Status lead() {
    in_.skipSpace();
    if (in_.atEnd()) return Fail("unexpected end of JSON input");
    in_.ensure(3);
    if (std::string_view(in_.pos(), std::min<std::size_t>(3, static_cast<std::size_t>(in_.end() - in_.pos()))) ==
        "\xEF\xBB\xBF")
      return Fail("invalid character at the start of JSON input: byte order mark");
    return {};
  }

  Status one(R& out) {
    in_.skipSpace();
    if (in_.peek() == '{') {
      object(out);
    } else if (in_.peek() == 'n') {
      in_.literal("null");
    } else {
      mismatchValue(recordName());
    }
    return finish();
  }

  Status list(std::vector<R>& out) {
    in_.skipSpace();
    if (in_.peek() == '[') {
      array(out);
    } else if (in_.peek() == 'n') {
      in_.literal("null");
    } else {
      mismatchValue("value of type list of " + std::string(Record<R>::name));
    }
    return finish();
  }

 private:
  std::string recordName() const { return "value of type " + std::string(Record<R>::name); }

  Status finish() {
    if (!in_.failed()) {
      in_.skipSpace();
      if (!in_.atEnd()) in_.fail("after top-level value");
    }
    if (in_.failed()) return std::unexpected(in_.error());
    if (fatal_) return std::unexpected(*fatal_);
    if (typeError_) return std::unexpected(*typeError_);
    return {};
  }

  void mismatch(JType got, std::string_view into) {
    if (typeError_ || fatal_) return;
    typeError_ = Error{"json: cannot unmarshal " + std::string(typeName(got)) + " into " + std::string(into)};
  }

  // A value that cannot fill what is asked for: noted, then skipped.
  bool mismatchValue(std::string_view into) {
    JType t = JType::Null;
    if (!in_.typeAhead(t)) return false;
    if (t != JType::Null) mismatch(t, into);
    return in_.skipValue();
  }

  // Every object element starts with "{", so their count bounds the list's
  // length; reserving that much address space costs no memory until used
  // and spares the copies and fresh pages of a doubling vector.
  static std::size_t objectBound(const char* p, const char* end) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // Byte-wise counters (a match is -1), summed before any can overflow.
    const __m128i brace = _mm_set1_epi8('{');
    while (end - p >= 16) {
      __m128i counts = _mm_setzero_si128();
      for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, brace));
      }
      const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
      n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; p < end; ++p) n += *p == '{';
    return n;
  }

  bool array(std::vector<R>& out) {
    try {
      if (!streaming_) out.reserve(objectBound(in_.pos(), in_.end()));
    } catch (const std::exception&) {
      // Growing as elements arrive still works.
    }
    const char* first = in_.pos();
    in_.expect('[', "");
    in_.skipSpace();
    if (in_.peek() == ']') {
      in_.expect(']', "");
      return true;
    }
    for (;;) {
      in_.skipSpace();
      R& item = out.emplace_back();
      if (in_.peek() == '{') {
        if (!object(item)) return false;
      } else if (!mismatchValue(recordName())) {
        return false;
      }
      if (each_) (*each_)(item);
      in_.skipSpace();
      if (in_.peek() == ',') {
        in_.expect(',', "");
        if (expected_ && out.size() == 1) reserveLike(out, static_cast<std::size_t>(in_.pos() - first));
        in_.slide();
        continue;
      }
      return in_.expect(']', "after array element");
    }
  }

  // Room for a body of the announced length made of elements like the
  // first, which took `bytes`, plus an eighth: the rest is not here yet to
  // be counted. More elements than that still fit, by growing.
  void reserveLike(std::vector<R>& out, std::size_t bytes) {
    const std::size_t guess = expected_ / std::max<std::size_t>(bytes, 1);
    try {
      out.reserve(std::min(guess + guess / 8 + 16, expected_ / 3 + 1));
    } catch (const std::exception&) {
    }
  }

  bool object(R& rec) {
    in_.expect('{', "");
    in_.skipSpace();
    if (in_.peek() == '}') {
      in_.expect('}', "");
      return true;
    }
    std::size_t hint = 0;
    for (;;) {
      in_.skipSpace();
      if (in_.peek() != '"') return in_.fail("looking for the beginning of object key string");
      const auto& fields = Record<R>::fields;
      const FieldOf<R>* field = nullptr;
      if (!fatal_ && hint < fields.size() && in_.takeKey(fields[hint].key)) {
        field = &fields[hint];
      } else {
        const std::string_view key = in_.template string<true>();
        if (!key.data()) return false;
        if (!fatal_) field = matchKey<R>(key, hint);
      }
      if (field) hint = static_cast<std::size_t>(field - fields.data()) + 1;
      in_.skipSpace();
      if (!in_.expect(':', "after object key")) return false;
      in_.skipSpace();
      if (!value(rec, field)) return false;
      in_.skipSpace();
      if (in_.peek() == ',') {
        in_.expect(',', "");
        continue;
      }
      return in_.expect('}', "after object key:value pair");
    }
  }

  bool value(R& rec, const FieldOf<R>* field) {
    if (!field) return in_.skipValue();
    if (field->kind == Kind::Time) {
      const char* start = in_.pos();
      // The raw text is left as it is; one with no escape and no bad byte is
      // already its repaired form.
      bool clean = false;
      if (in_.peek() == '"') {
        if (!in_.template string<false>().data()) return false;
        clean = in_.clean();
      } else if (!in_.skipValue()) {
        return false;
      }
      std::string_view raw(start, static_cast<std::size_t>(in_.pos() - start));
      clean = clean || !needsRepair(raw);
      auto t = FlexTime::UnmarshalJSON(clean ? raw : std::string_view(scratch_ = repairedRaw(raw)));
      if (t) rec.*(field->time) = *t;
      else fatal_ = t.error();
      return true;
    }
    const char c = in_.peek();
    if (c == '"') {
      const std::string_view text = in_.template string<true, true>();
      if (!text.data()) return false;
      Text& target = field->kind == Kind::Text ? rec.*(field->text) : (rec.*(field->opt)).emplace();
      if constexpr (kViews) target = in_.spilled() ? arena_->Keep(text) : text;
      else target.assign(text);
      return true;
    }
    if (c == 'n') {
      if (field->kind == Kind::OptText) (rec.*(field->opt)).reset();
      return in_.literal("null");
    }
    return mismatchValue("field " + std::string(field->key) + " of type string");
  }

  static bool needsRepair(std::string_view raw) {
    for (unsigned char c : raw)
      if (c >= 0x80 || c == '\\') return true;
    return false;
  }

  Scanner in_;
  TextArena* arena_;
  bool streaming_ = false;    // the body is still arriving
  std::size_t expected_ = 0;  // its announced length, when there is one
  const EachRecord<R>* each_ = nullptr;
  std::string scratch_;
  std::optional<Error> fatal_, typeError_;
};

// A single record owns its text: it is decoded from a copy of the input.
template <class R>
Result<R> decodeOne(std::string_view json) {
  std::string buffer(json);
  Decoder<R> decoder(buffer, nullptr, 0, nullptr);
  if (auto st = decoder.lead(); !st) return std::unexpected(st.error());
  R r;
  if (auto st = decoder.one(r); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace

template <class R>
struct ListDecoder {
  // A list takes the body over and decodes it in place: whole, or while it
  // arrives from `source`, each piece while the next is on its way.
  static Result<RecordList<R>> Decode(std::string body, BodySource* source, std::size_t length,
                                      const EachRecord<R>* each) {
    RecordList<R> list;
    list.parts_ = std::make_unique<typename RecordList<R>::Parts>();
    auto& parts = *list.parts_;
    parts.body = std::move(body);
    Decoder<R> decoder(parts.body, source, length, &parts.arena);
    decoder.onEach(each);
    if (auto st = decoder.lead(); !st) return std::unexpected(st.error());
    if (auto st = decoder.list(parts.records); !st) return std::unexpected(st.error());
    // What is left past the packed texts is input already read.
    if (source) parts.body.resize(decoder.kept());
    return list;
  }
};

template <class L>
void ListSink<L>::Take(std::string body, std::size_t length, BodySource& source) {
  taken_ = ListDecoder<typename L::value_type>::Decode(std::move(body), &source, length, &each_);
}

template <class L>
Result<L> DecodeList(std::string body, const EachRecord<typename L::value_type>& each) {
  return ListDecoder<typename L::value_type>::Decode(std::move(body), nullptr, 0, &each);
}

template class ListSink<OneTimeScheduleList>;
template class ListSink<RecurringScheduleList>;
template class ListSink<ExecutionResultList>;
template Result<OneTimeScheduleList> DecodeList(std::string, const EachRecord<OneTimeScheduleList::value_type>&);
template Result<RecurringScheduleList> DecodeList(std::string, const EachRecord<RecurringScheduleList::value_type>&);
template Result<ExecutionResultList> DecodeList(std::string, const EachRecord<ExecutionResultList::value_type>&);

Result<OneTimeSchedule> DecodeOneTimeSchedule(std::string_view json) { return decodeOne<OneTimeSchedule>(json); }
Result<RecurringSchedule> DecodeRecurringSchedule(std::string_view json) {
  return decodeOne<RecurringSchedule>(json);
}
Result<ExecutionResult> DecodeExecutionResult(std::string_view json) { return decodeOne<ExecutionResult>(json); }
Result<OneTimeScheduleList> DecodeOneTimeScheduleList(std::string body) {
  return ListDecoder<OneTimeScheduleList::value_type>::Decode(std::move(body), nullptr, 0, nullptr);
}
Result<RecurringScheduleList> DecodeRecurringScheduleList(std::string body) {
  return ListDecoder<RecurringScheduleList::value_type>::Decode(std::move(body), nullptr, 0, nullptr);
}
Result<ExecutionResultList> DecodeExecutionResultList(std::string body) {
  return ListDecoder<ExecutionResultList::value_type>::Decode(std::move(body), nullptr, 0, nullptr);
}
Result<OneTimeScheduleCreate> DecodeOneTimeScheduleCreate(std::string_view json) {
  return decodeOne<OneTimeScheduleCreate>(json);
}
Result<RecurringScheduleCreate> DecodeRecurringScheduleCreate(std::string_view json) {
  return decodeOne<RecurringScheduleCreate>(json);
}

}  // namespace quarn::client
