// The JSON grammar over a reply's bytes, decoded in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/reply_buffer.h"
#include "common/room.h"
#include "common/error.h"
#include "common/utf8.h"

namespace quarn::records {

// The value of four hex digits at p, or -1.
int Hex4(const char* p, const char* end);

// The first byte in [p, end) that a string must look at: a quote, a
// backslash, a control character or a byte of a multi-byte character.
// The scalar form is the definition; FindSpecial reads 16 bytes at a time.
const char* FindSpecialScalar(const char* p, const char* end);
#if defined(__SSE2__)
// The bytes of v that FindSpecialScalar stops at, one bit each.
[[gnu::always_inline]] inline unsigned SpecialMask(__m128i v) {
  // With bit 1 flipped, a quote is 0x20 and the control characters stay
  // below it, and the bytes >= 0x80 are negative: less 0x21 (saturating),
  // all of them and only they are negative. The backslash is then 0x5E.
  const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(0x02));
  const __m128i hit = _mm_or_si128(_mm_subs_epi8(x, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x5E)));
  // Only each byte's top bit counts.
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// FindSpecial over whole blocks of 16 only: where it stops, or where fewer
// than 16 bytes are left. With `Store`, each block is also stored `back`
// bytes lower as it is read.
template <bool Store>
[[gnu::always_inline]] inline char* FindSpecialBlocks(char* p, const char* end, std::ptrdiff_t back) {
  for (auto blocks = static_cast<std::size_t>(end - p) / 16; blocks != 0; --blocks, p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Store) _mm_storeu_si128(reinterpret_cast<__m128i*>(p - back), v);
    const unsigned mask = SpecialMask(v);
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  return p;
}
#endif
[[gnu::always_inline]] inline const char* FindSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  // As FindSpecialBlocks, but a byte found in a block is the answer itself.
  for (auto blocks = static_cast<std::size_t>(end - p) / 16; blocks != 0; --blocks, p += 16) {
    const unsigned mask = SpecialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#endif
  return FindSpecialScalar(p, end);
}

// The first byte in [p, end) where a string's plain text stops: as
// FindSpecial, but a valid multi-byte character is text and read through
// (a byte that starts none, or one cut off by `end`, stops it).
[[gnu::always_inline]] inline const char* FindTextStop(const char* p, const char* end) {
  for (;;) {
    p = FindSpecial(p, end);
    // Such characters mostly come one after another, as most scripts but the
    // Latin one write them: read on without going back to the blocks.
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      const std::size_t len = utf8::ValidLength(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
      if (len == 0) return p;
      p += len;
    }
    if (p == end || *p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return p;
  }
}

// What string() does with a string's text.
enum class Take {
  Check,  // only checks it
  Here,   // unescapes it over its own bytes
  Kept,   // the same, behind the texts kept before it when packing
};

// A string's text as string() reads it (empty or not), or no text when the
// string is not valid (the scanner's error says why). The size of a view,
// so that it comes back in registers.
class StringText {
 public:
  StringText() = default;  // no text
  explicit operator bool() const { return data_ != nullptr; }
  // The text; empty where there is none.
  std::string_view operator*() const { return {data_, size_}; }

 private:
  friend class Scanner;
  // Only the scanner gives a text: one that lies in the body or in the
  // scratch copy, so never at a null address, even when empty.
  StringText(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// What string() gives: for a check, whether the string is valid.
template <Take Mode>
using StringRead = std::conditional_t<Mode == Take::Check, bool, StringText>;

enum class JType { Null, Bool, Number, String, Object, Array };
std::string_view TypeName(JType t);

// A record's key as the scanner takes it: the key, and when `"key"` fits in
// 16 bytes those bytes, so that one compare of a block finds it.
class QuotedKey : public std::string_view {
 public:
  constexpr QuotedKey(const char* key) : std::string_view(key) {
    if (size() + 2 > sizeof block_) return;
    block_[0] = '"';
    for (std::size_t k = 0; k < size(); ++k) block_[k + 1] = (*this)[k];
    block_[size() + 1] = '"';
    mask_ = (1u << (size() + 2)) - 1;
  }
  // The block, and which of its bytes are `"key"` (none: too long).
  const char* block() const { return block_; }
  unsigned mask() const { return mask_; }

 private:
  char block_[16] = {};
  unsigned mask_ = 0;
};

// RFC 8259 with no extensions. Strings may hold any bytes but raw control
// characters; bad UTF-8 is repaired, not refused. Strings that are kept are
// unescaped over their own bytes, behind the read position, so what is
// still to be read never changes. Over a whole body, or one still arriving
// from a source: then the scanner asks for more wherever it needs a byte
// past what is here, and the bytes stay where they are (ReplyBuffer).
class Scanner {
 public:
  Scanner(ReplyBuffer& body, BodySource* source)
      : begin_(body.data()), p_(body.data()), end_(body.data() + body.size()), src_(source), body_(&body) {}
  // A copy would read on where this one reads, and both write kept texts
  // over the same bytes.
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }
  const char* pos() const { return p_; }
  const char* end() const { return end_; }
  // The last kept string went to a scratch copy (there until the next
  // string) instead of over its own bytes: a repair made it longer.
  bool spilled() const { return spilled_; }
  // The room of the last spilled text, taken over by its keeper; the next
  // spill gets room of its own.
  Room takeSpill() {
    spillSize_ = 0;
    return std::move(spill_);
  }
  // What decoding may hold in all: the body, and `held` bytes beside it
  // (records and repaired texts); a text that a repair would make grow past
  // that fails with `tooLarge`.
  void bound(std::size_t limit, const std::size_t* held, std::string tooLarge) {
    limit_ = limit;
    held_ = held;
    tooLarge_ = std::move(tooLarge);
  }
  // The last string had no escape and no bad byte.
  bool clean() const { return clean_; }

  // The small readers are inlined even where the compiler would not: a
  // 100 000-record list takes 224 M instructions so, 236 M without.
  [[gnu::always_inline]] void skipSpace() {
    // Compact JSON has none: one comparison for the common case.
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    do {
      while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    } while (p_ == end_ && refill());
  }
  [[gnu::always_inline]] bool atEnd() { return p_ == end_ && !refill(); }
  // The next byte, or 0 at the end (a NUL is never valid outside a string).
  [[gnu::always_inline]] char peek() { return p_ < end_ || refill() ? *p_ : '\0'; }
  // At least n bytes ahead, unless the input ends first.
  [[gnu::always_inline]] bool ensure(std::size_t n) {
    while (static_cast<std::size_t>(end_ - p_) < n)
      if (!refill()) return false;
    return true;
  }
  // A bracket taken here opens or closes a container of the caller's: it
  // counts toward the depth limit as skipValue's own containers do.
  [[gnu::always_inline]] bool expect(char c, const char* what) {
    if ((p_ < end_ || refill()) && *p_ == c) {
      ++p_;
      if (c == '[' || c == '{') ++depth_;
      else if (c == ']' || c == '}') --depth_;
      return true;
    }
    return fail(what);
  }
  // Moves the read position on to p, within what is here, for a caller
  // that has read and checked the bytes up to it, brackets balanced.
  void skipTo(const char* p) { p_ = const_cast<char*>(p); }
  // A syntax error here (the first one found is kept); false.
  bool fail(const char* what);
  // Where the scanner is in the input as it came, whatever slid.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_) + slid_; }

  // Makes kept texts go one after another from here on (see slide).
  void packKept() {
    pack_ = true;
    out_ = p_;
  }
  // For a body read through a window (one record at a time): texts stay
  // where they are, and once the read position is well into the buffer
  // the bytes not yet scanned slide down to where the scanner is now (see
  // slide). Nothing may point into the buffer past the next element.
  void windowed() {
    window_ = true;
    out_ = p_;
  }
  // The bytes from the start of the buffer to the end of the kept texts.
  std::size_t kept() const { return static_cast<std::size_t>(out_ - begin_); }
  // Between two elements of a body still arriving: once the kept texts lag
  // well behind the read position, the few bytes read but not yet scanned
  // slide down behind them, and the next piece lands there. The body then
  // takes about the room of its kept texts, not of the whole reply.
  // Nothing points into the bytes that move.
  void slide() {
    // Mostly far from the end of what is here: nothing to do but note
    // where this element ended.
    if (static_cast<std::size_t>(end_ - p_) > kSlideLeft) {
      elementAt_ = offset();
      return;
    }
    slideNear();
  }

  // The type a value starting here has; fails when nothing can start here.
  bool typeAhead(JType& t);
  bool literal(std::string_view word);
  bool number();
  // Takes the string `"key"` when it stands here verbatim (keys are plain
  // ASCII, so such text is that key with nothing to unescape).
  [[gnu::always_inline]] bool takeKey(const QuotedKey& key) {
#if defined(__SSE2__)
    if (key.mask() != 0 && end_ - p_ >= 16) {
      const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p_)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.block())));
      if ((static_cast<unsigned>(_mm_movemask_epi8(same)) & key.mask()) != key.mask()) return false;
      p_ += key.size() + 2;
      return true;
    }
#endif
    return takeKey(static_cast<std::string_view>(key));
  }
  [[gnu::always_inline]] bool takeKey(std::string_view key) {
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
  // A string at its opening quote (StringRead). Its unescaped, repaired
  // text lies over its own bytes, or in the scratch copy when a repair needs
  // more room than the JSON form had.
  template <Take Mode>
  [[gnu::always_inline]] StringRead<Mode> string();
  // Any value, checked and dropped.
  bool skipValue();

 private:
  bool skipOpening(bool& opened);
  bool skipClosings(bool& more);
  bool memberKey();
  bool escape(char* buf, std::size_t& n);

  // A string's text as string() writes it out: [start, w) written, [run,
  // p_) read and not yet written.
  struct TextOut {
    char* start;
    char* run;
    char* w;
  };
  // Writes [run, p_) out.
  bool flush(TextOut& text);
  // Writes bytes standing for the input up to p_: in place while they fit
  // behind the read position, else the text moves to the scratch copy.
  bool put(TextOut& text, const char* bytes, std::size_t n);
  // A string from p_ on, past what string() took at once: escapes, bad
  // bytes, and text that reaches the end of what has arrived.
  template <Take Mode>
  [[gnu::noinline]] StringRead<Mode> stringRest(TextOut& text);
  // At the closing quote: what string() gives.
  template <Take Mode>
  StringRead<Mode> closeString(TextOut& text);
  // At a byte from 0x80 up: a valid character stays as it is, any other
  // byte becomes U+FFFD.
  template <Take Mode>
  bool highByte(TextOut& text);
  // At a backslash: the escape's text in its place.
  template <Take Mode>
  bool unescape(TextOut& text);
  // More of the body, when it is still arriving; false once it is all here.
  [[gnu::noinline]] bool refill();

  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

  const char* begin_;
  char* p_;
  char* end_;
  BodySource* src_;
  ReplyBuffer* body_;
  bool pack_ = false;
  bool window_ = false;
  char* out_ = nullptr;   // where the next kept text goes, when packing; a window's start
  std::size_t slid_ = 0;  // input bytes that slid out of the buffer
  std::size_t elementAt_ = 0;  // where the last element ended, for a window's slide
  static constexpr std::size_t kSlideLeft = 16u << 10;  // the most a slide moves
  void slideNear();
  std::string stack_;     // closers of the containers skipValue is in
  std::size_t depth_ = 0;  // containers the caller opened through expect
  // Room fixed at the bound, so a spilled text never regrows or moves.
  bool spillAppend(const char* bytes, std::size_t n);
  Room spill_;
  std::size_t spillSize_ = 0;
  std::size_t limit_ = SIZE_MAX;
  const std::size_t* held_ = nullptr;
  std::string tooLarge_;
  bool spilled_ = false;
  bool clean_ = true;
  std::optional<Error> error_;
};

template <Take Mode>
inline StringRead<Mode> Scanner::string() {
  ++p_;  // the opening quote
  const bool moves = Mode == Take::Kept && pack_;
  char* const start = moves ? out_ : p_;
  char* w = start;
  spilled_ = false;
  clean_ = true;
#if defined(__SSE2__)
  // Plain text 16 bytes at a time, the common case whole (and where the
  // text stays in place, valid characters past ASCII with it). A text kept
  // behind earlier ones is stored down as it is read: each store ends at
  // or before where its load began, so it never reaches a byte not yet
  // read, and what it writes past the text's end lies in bytes read and
  // dropped. Closer than that, it goes the careful way.
  const std::ptrdiff_t back = p_ - start;
  if (!moves || back >= 16) {
    char* const p = moves ? FindSpecialBlocks<true>(p_, end_, back) : const_cast<char*>(FindTextStop(p_, end_));
    p_ = p;
    w = p - back;
    if (p < end_ && *p == '"') {
      p_ = p + 1;
      if constexpr (Mode == Take::Check) {
        return true;
      } else {
        if (moves) out_ = w;
        return StringText(start, static_cast<std::size_t>(w - start));
      }
    }
  }
#endif
  TextOut text{start, p_, w};
  return stringRest<Mode>(text);
}

template <Take Mode>
StringRead<Mode> Scanner::stringRest(TextOut& text) {
  for (;;) {
    p_ = const_cast<char*>(FindSpecial(p_, end_));
    if (p_ >= end_) {
      if (refill()) continue;
      fail("in string");
      return {};
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') return closeString<Mode>(text);
    if (c < 0x20) {
      fail("in string literal");
      return {};
    }
    if (!(c >= 0x80 ? highByte<Mode>(text) : unescape<Mode>(text))) return {};
  }
}

inline bool Scanner::flush(TextOut& text) {
  if (spilled_) return spillAppend(text.run, static_cast<std::size_t>(p_ - text.run));
  if (text.w != text.run) std::memmove(text.w, text.run, static_cast<std::size_t>(p_ - text.run));
  text.w += p_ - text.run;
  return true;
}

inline bool Scanner::put(TextOut& text, const char* bytes, std::size_t n) {
  if (!spilled_ && text.w + n <= p_) {
    std::memcpy(text.w, bytes, n);
    text.w += n;
    return true;
  }
  if (!spilled_) {
    spilled_ = true;
    spillSize_ = 0;
    if (!spillAppend(text.start, static_cast<std::size_t>(text.w - text.start))) return false;
  }
  return spillAppend(bytes, n);
}

template <Take Mode>
StringRead<Mode> Scanner::closeString(TextOut& text) {
  if constexpr (Mode == Take::Check) {
    ++p_;
    return true;
  } else {
    if (!flush(text)) return {};
    ++p_;
    if (spilled_) return StringText(spill_.data(), spillSize_);
    if (Mode == Take::Kept && pack_) out_ = text.w;
    return StringText(text.start, static_cast<std::size_t>(text.w - text.start));
  }
}

template <Take Mode>
bool Scanner::highByte(TextOut& text) {
  ensure(4);  // the longest character
  const std::size_t len = utf8::ValidLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
  if (len != 0) {
    p_ += len;
    return true;
  }
  clean_ = false;
  if constexpr (Mode != Take::Check)
    if (!flush(text)) return false;
  ++p_;
  if constexpr (Mode != Take::Check)
    if (!put(text, kReplacement.data(), kReplacement.size())) return false;
  text.run = p_;
  return true;
}

template <Take Mode>
bool Scanner::unescape(TextOut& text) {
  clean_ = false;
  ensure(12);  // the longest escape: a surrogate pair
  if constexpr (Mode != Take::Check)
    if (!flush(text)) return false;
  char buf[4];
  std::size_t n = 0;
  if (!escape(buf, n)) return false;
  if constexpr (Mode != Take::Check)
    if (!put(text, buf, n)) return false;
  text.run = p_;
  return true;
}

}  // namespace quarn::records
