// Response and request-body decoding: one streaming pass of the JSON parser's
// SAX interface that fills the records directly.
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>

#include "client/types.h"
#include "client/utf8.h"

namespace quarn::client {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    if (!isHex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The parser rejects invalid UTF-8 and unpaired surrogate escapes inside
// strings, which must decode as U+FFFD instead. Rewrites them (each bad byte
// to EF BF BD, each lone \uD800-\uDFFF escape to \ufffd) and reports whether
// anything changed. Bytes outside strings are left for the parser to reject.
bool repairJSONText(std::string_view in, std::string& fixed) {
  std::size_t copied = 0;
  bool changed = false;
  auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
    if (!changed) fixed.reserve(in.size() + 16);
    changed = true;
    fixed.append(in.data() + copied, at - copied);
    fixed.append(with);
    copied = at + len;
  };
  bool inString = false;
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (!inString) {
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 < n && in[i + 1] == 'u') {
        int v = hex4(in, i + 2);
        if (v >= 0xD800 && v <= 0xDBFF) {
          int low = (i + 7 < n && in[i + 6] == '\\' && in[i + 7] == 'u') ? hex4(in, i + 8) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
          } else {
            replace(i, 6, "\\ufffd");
            i += 6;
          }
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
          replace(i, 6, "\\ufffd");
          i += 6;
        } else {
          i += v >= 0 ? 6 : 2;
        }
      } else {
        i += 2;
      }
    } else if (c >= 0x80) {
      std::size_t len = utf8SeqLen(in, i);
      if (len == 0) {
        replace(i, 1, "\xEF\xBF\xBD");
        len = 1;
      }
      i += len;
    } else {
      ++i;
    }
  }
  if (changed) fixed.append(in.data() + copied, n - copied);
  return changed;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The extent of the value that follows a key, starting right after the key's
// closing quote: the raw text, escapes and all.
std::string_view valueAfterKey(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  if (i < s.size() && s[i] == ':') ++i;
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  const std::size_t start = i;
  if (i >= s.size()) return s.substr(start, 0);
  char c = s[i];
  if (c == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        ++i;
        break;
      }
    }
  } else if (c == '{' || c == '[') {
    int depth = 0;
    bool str = false;
    for (; i < s.size(); ++i) {
      char d = s[i];
      if (str) {
        if (d == '\\') ++i;
        else if (d == '"') str = false;
      } else if (d == '"') {
        str = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        ++i;
        break;
      }
    }
  } else {
    while (i < s.size() && !isJSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  }
  return s.substr(start, std::min(i, s.size()) - start);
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

template <class R>
struct Field {
  std::string_view key;
  Kind kind;
  std::string R::*text = nullptr;
  std::optional<std::string> R::*opt = nullptr;
  FlexTime R::*time = nullptr;
};

template <class R>
struct Record;

template <>
struct Record<OneTimeSchedule> {
  using R = OneTimeSchedule;
  static constexpr std::string_view name = "OneTimeSchedule";
  static constexpr std::array<Field<R>, 6> fields{{
      {"id", Kind::Text, &R::ID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"execute_at", Kind::Text, &R::ExecuteAt},
      {"created_at", Kind::Time, nullptr, nullptr, &R::CreatedAt},
  }};
};

template <>
struct Record<RecurringSchedule> {
  using R = RecurringSchedule;
  static constexpr std::string_view name = "RecurringSchedule";
  static constexpr std::array<Field<R>, 7> fields{{
      {"id", Kind::Text, &R::ID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"cron", Kind::Text, &R::CronString},
      {"last_run", Kind::OptText, nullptr, &R::LastRun},
      {"created_at", Kind::Time, nullptr, nullptr, &R::CreatedAt},
  }};
};

template <>
struct Record<ExecutionResult> {
  using R = ExecutionResult;
  static constexpr std::string_view name = "ExecutionResult";
  static constexpr std::array<Field<R>, 6> fields{{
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
  static constexpr std::string_view name = "OneTimeScheduleCreate";
  static constexpr std::array<Field<R>, 4> fields{{
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"execute_at", Kind::Text, &R::ExecuteAt},
  }};
};

template <>
struct Record<RecurringScheduleCreate> {
  using R = RecurringScheduleCreate;
  static constexpr std::string_view name = "RecurringScheduleCreate";
  static constexpr std::array<Field<R>, 4> fields{{
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"cron", Kind::Text, &R::CronString},
  }};
};

template <class R>
const Field<R>* matchKey(std::string_view key) {
  for (const auto& f : Record<R>::fields)
    if (f.key == key) return &f;
  for (const auto& f : Record<R>::fields)
    if (foldEqual(key, f.key)) return &f;
  return nullptr;
}

// Tells the SAX handler how far the parser has read: the parser copies the
// iterator, so every step is published through a shared cursor.
struct TrackedIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p;
  const char** cursor;

  reference operator*() const { return *p; }
  TrackedIter& operator++() {
    *cursor = ++p;
    return *this;
  }
  TrackedIter operator++(int) {
    TrackedIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIter& o) const { return p == o.p; }
};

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

// Keys of a record sit at depth 1 for a single record and at depth 2 inside
// a list. Anything the records do not take (unknown keys, values of the wrong
// type) is skipped as a whole, so nested keys never reach a record.
template <class R>
class Handler {
 public:
  using json = nlohmann::json;

  Handler(std::string_view text, const char* const* cursor, R* single, std::vector<R>* list)
      : text_(text), cursor_(cursor), single_(single), list_(list) {}

  bool null() { return scalar(JType::Null, nullptr); }
  bool boolean(bool) { return scalar(JType::Bool, nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(JType::Number, nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(JType::Number, nullptr); }
  bool number_float(json::number_float_t, const std::string&) { return scalar(JType::Number, nullptr); }
  bool string(std::string& s) { return scalar(JType::String, &s); }
  bool binary(json::binary_t&) { return scalar(JType::String, nullptr); }
  bool start_object(std::size_t) { return open(JType::Object); }
  bool start_array(std::size_t) { return open(JType::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (quiet()) return true;
    field_ = matchKey<R>(k);
    keyEnd_ = static_cast<std::size_t>(*cursor_ - text_.data());
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    syntax_ = Error{std::string(what)};
    return false;
  }

  Status result() const {
    if (syntax_) return std::unexpected(*syntax_);
    if (fatal_) return std::unexpected(*fatal_);
    if (typeError_) return std::unexpected(*typeError_);
    return {};
  }

 private:
  bool quiet() const { return fatal_.has_value() || skipDepth_ >= 0; }

  void mismatch(JType got, std::string_view into) {
    if (typeError_) return;
    typeError_ = Error{"json: cannot unmarshal " + std::string(typeName(got)) + " into " + std::string(into)};
  }
  void fieldMismatch(JType got) {
    mismatch(got, "field " + std::string(field_->key) + " of type string");
  }
  std::string recordName() const { return "value of type " + std::string(Record<R>::name); }
  std::string topName() const { return list_ ? "value of type list of " + std::string(Record<R>::name) : recordName(); }

  // created_at goes to FlexTime as raw text, whatever its JSON type; a
  // failure ends the decoding and only the syntax check goes on.
  void decodeTime() {
    auto t = FlexTime::UnmarshalJSON(valueAfterKey(text_, keyEnd_));
    if (t) {
      current_->*(field_->time) = *t;
    } else {
      fatal_ = t.error();
    }
  }

  bool scalar(JType type, std::string* s) {
    if (quiet()) return true;
    if (depth_ == 0) {
      if (type != JType::Null) mismatch(type, topName());
      return true;
    }
    if (list_ && depth_ == 1) {
      list_->emplace_back();
      if (type != JType::Null) mismatch(type, recordName());
      return true;
    }
    if (!field_) return true;
    switch (field_->kind) {
      case Kind::Text:
        if (type == JType::String) current_->*(field_->text) = std::move(*s);
        else if (type != JType::Null) fieldMismatch(type);
        break;
      case Kind::OptText:
        if (type == JType::String) current_->*(field_->opt) = std::move(*s);
        else if (type == JType::Null) (current_->*(field_->opt)).reset();
        else fieldMismatch(type);
        break;
      case Kind::Time:
        decodeTime();
        break;
    }
    return true;
  }

  bool open(JType type) {
    if (quiet()) {
      ++depth_;
      return true;
    }
    bool take = false;
    if (depth_ == 0) {
      if (list_ ? type == JType::Array : type == JType::Object) {
        take = true;
        if (!list_) current_ = single_;
      } else {
        mismatch(type, topName());
      }
    } else if (list_ && depth_ == 1) {
      list_->emplace_back();
      if (type == JType::Object) {
        take = true;
        current_ = &list_->back();
      } else {
        mismatch(type, recordName());
      }
    } else if (field_) {
      if (field_->kind == Kind::Time) decodeTime();
      else fieldMismatch(type);
    }
    if (!take) skipDepth_ = depth_;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (skipDepth_ == depth_) skipDepth_ = -1;
    field_ = nullptr;
    return true;
  }

  std::string_view text_;
  const char* const* cursor_;
  R* single_;
  std::vector<R>* list_;
  R* current_ = nullptr;
  int depth_ = 0;
  int skipDepth_ = -1;
  const Field<R>* field_ = nullptr;
  std::size_t keyEnd_ = 0;
  std::optional<Error> syntax_, fatal_, typeError_;
};

template <class R>
Status decode(std::string_view json, R* single, std::vector<R>* list) {
  std::string repaired;
  std::string_view text = repairJSONText(json, repaired) ? std::string_view(repaired) : json;

  std::size_t lead = 0;
  while (lead < text.size() && isJSONSpace(text[lead])) ++lead;
  if (lead == text.size()) return Fail("unexpected end of JSON input");
  // The parser would skip a byte order mark; JSON text has none.
  if (text.substr(lead, 3) == "\xEF\xBB\xBF") return Fail("invalid character at the start of JSON input: byte order mark");

  const char* cursor = text.data();
  Handler<R> handler(text, &cursor, single, list);
  TrackedIter first{text.data(), &cursor};
  TrackedIter last{text.data() + text.size(), &cursor};
  try {
    nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
  return handler.result();
}

template <class R>
Result<R> decodeOne(std::string_view json) {
  R r;
  if (auto st = decode<R>(json, &r, nullptr); !st) return std::unexpected(st.error());
  return r;
}

template <class R>
Result<std::vector<R>> decodeList(std::string_view json) {
  std::vector<R> v;
  if (auto st = decode<R>(json, nullptr, &v); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace

Result<OneTimeSchedule> DecodeOneTimeSchedule(std::string_view json) { return decodeOne<OneTimeSchedule>(json); }
Result<RecurringSchedule> DecodeRecurringSchedule(std::string_view json) {
  return decodeOne<RecurringSchedule>(json);
}
Result<ExecutionResult> DecodeExecutionResult(std::string_view json) { return decodeOne<ExecutionResult>(json); }
Result<std::vector<OneTimeSchedule>> DecodeOneTimeScheduleList(std::string_view json) {
  return decodeList<OneTimeSchedule>(json);
}
Result<std::vector<RecurringSchedule>> DecodeRecurringScheduleList(std::string_view json) {
  return decodeList<RecurringSchedule>(json);
}
Result<std::vector<ExecutionResult>> DecodeExecutionResultList(std::string_view json) {
  return decodeList<ExecutionResult>(json);
}
Result<OneTimeScheduleCreate> DecodeOneTimeScheduleCreate(std::string_view json) {
  return decodeOne<OneTimeScheduleCreate>(json);
}
Result<RecurringScheduleCreate> DecodeRecurringScheduleCreate(std::string_view json) {
  return decodeOne<RecurringScheduleCreate>(json);
}

}  // namespace quarn::client
