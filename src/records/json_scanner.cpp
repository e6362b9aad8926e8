#include "json_scanner.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"

namespace quarn::records {

namespace {

using ascii::IsDigit;
using ascii::IsHex;

// Deeper nesting, counted from the top of the document, is refused: the
// closers of the containers a skipped value is in are kept one byte each,
// and a hostile body of brackets must not cost a byte of memory for each of
// its own.
constexpr std::size_t kMaxDepth = 1u << 20;

}  // namespace

int Hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = ascii::HexValue(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

const char* FindSpecialScalar(const char* p, const char* end) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return p;
}

std::string_view TypeName(JType t) {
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

bool Scanner::fail(const char* what) {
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

bool Scanner::spillAppend(const char* bytes, std::size_t n) {
  if (spillSize_ + n + (held_ ? *held_ : 0) + body_->size() > limit_) {
    if (!error_) error_ = Error{tooLarge_};
    return false;
  }
  if (!spill_.data()) spill_ = Room(std::min(limit_, body_->capacity() * 3 + 16), ReplyHugeFrom(0));
  if (spillSize_ + n > spill_.size()) {
    if (!error_) error_ = Error{tooLarge_};
    return false;
  }
  std::memcpy(spill_.data() + spillSize_, bytes, n);
  spillSize_ += n;
  return true;
}

void Scanner::slideNear() {
  constexpr std::size_t kGap = 64u << 10, kLeft = kSlideLeft;
  if (!pack_ && !window_) return;
  const auto gap = static_cast<std::size_t>(p_ - out_), left = static_cast<std::size_t>(end_ - p_);
  // A window waits until what is left is about one element (twice the last
  // one, 1 to 16 KiB): a slide then moves the start of the next element,
  // not the many still to be read before the next piece is needed.
  std::size_t most = kLeft;
  if (window_) {
    const std::size_t at = offset();
    most = std::clamp<std::size_t>(2 * (at - elementAt_), 1u << 10, kLeft);
    elementAt_ = at;
  }
  if (gap < kGap || left > most) return;
  std::memmove(out_, p_, left);
  slid_ += gap;
  p_ = out_;
  end_ = out_ + left;
  body_->Shrink(static_cast<std::size_t>(end_ - begin_));
}

bool Scanner::refill() {
  if (!src_) return false;
  if (src_->More(*body_) == 0) {
    src_ = nullptr;
    return false;
  }
  end_ = body_->data() + body_->size();
  return true;
}

bool Scanner::typeAhead(JType& t) {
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

bool Scanner::literal(std::string_view word) {
  ensure(word.size());
  if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
    p_ += word.size();
    return true;
  }
  // Point at the first byte that differs.
  for (std::size_t k = 0; p_ < end_ && k < word.size() && *p_ == word[k]; ++k) ++p_;
  return fail("in literal");
}

bool Scanner::number() {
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
    if (!IsDigit(peek())) return fail("after decimal point in number");
    while (IsDigit(peek())) ++p_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++p_;
    if (peek() == '+' || peek() == '-') ++p_;
    if (!IsDigit(peek())) return fail("in exponent of number");
    while (IsDigit(peek())) ++p_;
  }
  return true;
}

// Containers by an explicit stack, so depth costs no call stack.
bool Scanner::skipValue() {
  stack_.clear();
  for (;;) {
    bool opened = false;
    if (!skipOpening(opened)) return false;
    if (opened) continue;
    bool more = false;
    if (!skipClosings(more)) return false;
    if (!more) return true;
  }
}

// A scalar whole, or a container's opening: `opened` when it is not empty
// and its values follow.
bool Scanner::skipOpening(bool& opened) {
  switch (peek()) {
    case '"':
      return string<Take::Check>();
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    case '[':
    case '{': {
      // An empty container is a level too.
      if (depth_ + stack_.size() >= kMaxDepth) return fail("exceeding the maximum depth of nesting");
      const char close = *p_ == '[' ? ']' : '}';
      ++p_;
      skipSpace();
      if (peek() == close) {
        ++p_;
        return true;
      }
      stack_.push_back(close);
      opened = true;
      return close != '}' || memberKey();
    }
    default:
      if (peek() != '-' && !IsDigit(peek())) return fail("looking for the start of a value");
      return number();
  }
}

// After a value: the ends of the containers it closes, then a separator
// (`more`: another value follows) or the end of the outermost one.
bool Scanner::skipClosings(bool& more) {
  for (;;) {
    if (stack_.empty()) return true;
    skipSpace();
    const char close = stack_.back();
    if (peek() == ',') {
      ++p_;
      skipSpace();
      more = true;
      return close != '}' || memberKey();
    }
    if (peek() != close) return fail(close == '}' ? "after object key:value pair" : "after array element");
    ++p_;
    stack_.pop_back();
  }
}

// A key, the colon and the space up to the value, in skipped objects.
bool Scanner::memberKey() {
  if (peek() != '"') return fail("looking for the beginning of object key string");
  if (!string<Take::Check>()) return false;
  skipSpace();
  if (!expect(':', "after object key")) return false;
  skipSpace();
  return true;
}

// At a backslash: checks the escape and puts its text (at most four bytes,
// never more than the escape's own) in `buf`.
bool Scanner::escape(char* buf, std::size_t& n) {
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
  const int v = Hex4(p_, end_);
  if (v < 0) {
    while (p_ < end_ && IsHex(*p_)) ++p_;
    return fail("in \\u hexadecimal character escape");
  }
  p_ += 4;
  unsigned cp = static_cast<unsigned>(v);
  if (v >= 0xD800 && v <= 0xDBFF) {
    // Only a directly following low surrogate escape completes the pair;
    // anything else is read again on its own.
    const int low = (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') ? Hex4(p_ + 2, end_) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      p_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned>(low - 0xDC00);
    } else {
      cp = 0xFFFD;
    }
  } else if (v >= 0xDC00 && v <= 0xDFFF) {
    cp = 0xFFFD;
  }
  std::string tmp;
  utf8::Encode(static_cast<char32_t>(cp), tmp);  // short: stays in the string's own buffer
  std::memcpy(buf, tmp.data(), tmp.size());
  n = tmp.size();
  return true;
}

}  // namespace quarn::records
