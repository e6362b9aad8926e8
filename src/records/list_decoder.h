// Fills records from a scanner: one record, or a list of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "json_scanner.h"
#include "record_fields.h"
#include "records/types.h"

namespace quarn::records {

// Where the texts a decoder gives stay.
enum class Texts {
  InPlace,  // where they lie in the body, which is kept whole
  // One after another from the start of the body (Scanner::slide), for a
  // list that is still arriving: the body then takes about their room.
  Packed,
  // Where they lie, until the next record (Scanner::windowed): a list whose
  // records are lent one at a time.
  Window,
};

// Anything the records do not take (unknown keys, values of the wrong type)
// is skipped as a whole, so nested keys never reach a record. A syntax error
// ends everything; a created_at failure ends the filling but the text is
// still checked; a type error is kept (the first one) while the rest is
// read. Records with view texts get views into the buffer, or into the
// arena for texts a repair made longer.
template <class R>
class Decoder {
  using Text = typename Record<R>::Text;
  static constexpr bool kViews = std::is_same_v<Text, std::string_view>;

 public:
  // The body, the records and the repaired texts may take `limit` bytes in
  // all.
  Decoder(ReplyBuffer& body, BodySource* source, TextArena* arena, Texts texts, std::size_t limit)
      : in_(body, source), body_(body), arena_(arena), limit_(limit), fast_(texts != Texts::Packed) {
    if (texts == Texts::Packed) in_.packKept();
    if (texts == Texts::Window) in_.windowed();
    in_.bound(limit, &held_, tooLarge());
  }
  // The scanner keeps the address of held_: a decoder stays where it is made.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  void onEach(const EachRecord<R>* each) { each_ = each && *each ? each : nullptr; }
  std::size_t kept() const { return in_.kept(); }

  // What is checked before the grammar: that there is a value at all, and
  // no byte order mark before it.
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

  Status list(Records<R>& out) {
    Kept kept{out};
    return listInto(kept);
  }

  // A list whose records are lent to `take` one at a time, each made where
  // the one before it was, with its texts over the last one's: the body
  // takes a window of it, not its length (Scanner::slide). `count`: the
  // records lent.
  Status stream(const TakeRecord<R>& take, std::size_t& count) {
    Lent lent{take, count};
    return listInto(lent);
  }

 private:
  std::string recordName() const { return "value of type " + std::string(Record<R>::name); }

  Status finish() {
    if (stop_) return std::unexpected(*stop_);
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
    typeError_ = Error{"json: cannot unmarshal " + std::string(TypeName(got)) + " into " + std::string(into)};
  }

  // A value that cannot fill what is asked for: noted, then skipped.
  bool mismatchValue(std::string_view into) {
    JType t = JType::Null;
    if (!in_.typeAhead(t)) return false;
    if (t != JType::Null) mismatch(t, into);
    return in_.skipValue();
  }

  std::string tooLarge() const {
    constexpr std::size_t kMiB = 1u << 20;
    return "response larger than " +
           (limit_ % kMiB == 0 ? std::to_string(limit_ / kMiB) + " MiB" : std::to_string(limit_) + " bytes") +
           " once decoded";
  }

  // Where a list's records go: each one kept in its own place of a
  // Records, within the limit, and shown to `each`.
  struct Kept {
    Records<R>& out;
    R* next(Decoder& d) {
      if (d.held_ + sizeof(R) + d.body_.size() > d.limit_) return nullptr;
      R* added = out.Add();
      if (added) d.held_ += sizeof(R);
      return added;
    }
    bool done(Decoder& d, const R& item) {
      if (d.each_) (*d.each_)(item);
      return true;
    }
  };
  // Or each one lent to `take` and then dropped, with its texts.
  struct Lent {
    const TakeRecord<R>& take;
    std::size_t& count;
    alignas(R) unsigned char slot[sizeof(R)] = {};
    R* next(Decoder& d) {
      static_assert(std::is_trivially_destructible_v<R>);
      d.held_ = 0;
      return std::construct_at(reinterpret_cast<R*>(slot));
    }
    bool done(Decoder& d, const R& item) {
      ++count;
      const bool taken = take(item);
      if (d.arena_) d.arena_->Clear();
      return taken;
    }
  };

  template <class Places>
  Status listInto(Places& places) {
    in_.skipSpace();
    if (in_.peek() == '[') {
      array(places);
    } else if (in_.peek() == 'n') {
      in_.literal("null");
    } else {
      mismatchValue("value of type list of " + std::string(Record<R>::name));
    }
    return finish();
  }

  template <class Places>
  bool array(Places& places) {
    in_.expect('[', "");
    in_.skipSpace();
    if (in_.peek() == ']') {
      in_.expect(']', "");
      return true;
    }
    for (;;) {
      in_.skipSpace();
      R* added = places.next(*this);
      if (!added) {
        stop_ = Error{tooLarge()};
        return false;
      }
      R& item = *added;
      if (in_.peek() == '{') {
        if (!object(item)) return false;
      } else if (!mismatchValue(recordName())) {
        return false;
      }
      if (!places.done(*this, item)) {
        stop_ = Error{tooLarge()};
        return false;
      }
      in_.skipSpace();
      if (in_.peek() == ',') {
        in_.expect(',', "");
        in_.slide();
        continue;
      }
      return in_.expect(']', "after array element");
    }
  }

  bool object(R& rec) {
    if constexpr (kViews) {
      if (fast_ && fastObject(rec, std::make_index_sequence<Record<R>::fields.size()>{})) return true;
    }
    in_.expect('{', "");
    in_.skipSpace();
    if (in_.peek() == '}') {
      in_.expect('}', "");
      return true;
    }
    std::size_t hint = 0;
    const auto& fields = Record<R>::fields;
    for (;;) {
      in_.skipSpace();
      if (in_.peek() != '"') return in_.fail("looking for the beginning of object key string");
      const FieldOf<R>* field = nullptr;
      if (!fatal_ && hint < fields.size() && in_.takeKey(fields[hint].key)) {
        field = &fields[hint];
      } else {
        const auto key = in_.template string<Take::Here>();
        if (!key) return false;
        if (!fatal_) field = MatchKey<R>(*key, hint);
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

  // The record as the service writes it, all of it here already: its keys
  // in order (an optional one may be left out), no space, every value a
  // string with nothing to unescape or repair, and a created_at that
  // parses. Anything else is read by object() from the same place, into the
  // record made afresh; the body's bytes are only read here.
  template <std::size_t... I>
  bool fastObject(R& rec, std::index_sequence<I...>) {
    static_assert(Record<R>::fields[0].member.index() != 1, "the first member is always there");
    static_assert(std::is_trivially_destructible_v<R>);
    const char* p = in_.pos();
    const char* const end = in_.end();
    const auto member = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      constexpr const FieldOf<R>& field = Record<R>::fields[K];
      constexpr std::size_t kind = field.member.index();  // a text, an optional text, a time
      // `{"key":"` or `,"key":"` in one compare, and the closing quote.
      constexpr auto kLead = leadOf<K>();
      if (static_cast<std::size_t>(end - p) <= kLead.second + 16 || !startsWith(p, kLead.first, kLead.second))
        return kind == 1;
      const char* const text = p + kLead.second;
      // A text stops at its closing quote, or here at anything that needs
      // the long way (a creation time at any byte past ASCII).
      const char* const q = kind == 2 ? FindSpecial(text, end) : FindTextStop(text, end);
      if (q == end || *q != '"') return false;
      const std::string_view read(text, static_cast<std::size_t>(q - text));
      if constexpr (kind == 0) {
        rec.*std::get<0>(field.member) = read;
      } else if constexpr (kind == 1) {
        (rec.*std::get<1>(field.member)).emplace(read);
      } else {
        constexpr std::ptrdiff_t kLong = 1024;  // as time() reads a long one
        if (q - text >= kLong) return false;
        auto t = FlexTime::UnmarshalJSON(std::string_view(text - 1, read.size() + 2));
        if (!t) return false;
        rec.*std::get<2>(field.member) = *t;
      }
      p = q + 1;
      return true;
    };
    if ((member(std::integral_constant<std::size_t, I>{}) && ...) && p < end && *p == '}') {
      in_.skipTo(p + 1);
      return true;
    }
    // Read the long way from a record as it was made.
    std::construct_at(&rec);
    return false;
  }

  // What comes before member K's text in the service's form: `{"key":"`
  // for the first, `,"key":"` for the others; and its length.
  template <std::size_t K>
  static constexpr std::pair<std::array<char, 32>, std::size_t> leadOf() {
    std::array<char, 32> lead{};
    std::size_t n = 0;
    lead[n++] = K == 0 ? '{' : ',';
    lead[n++] = '"';
    for (const char c : Record<R>::fields[K].key) lead[n++] = c;
    lead[n++] = '"';
    lead[n++] = ':';
    lead[n++] = '"';
    return {lead, n};
  }

  // Whether the n bytes at p (and at least 16 more) are lead's first n.
  [[gnu::always_inline]] static bool startsWith(const char* p, const std::array<char, 32>& lead, std::size_t n) {
#if defined(__SSE2__)
    const auto block = [&](std::size_t at, std::size_t count) {
      const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lead.data() + at));
      const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want)));
      const unsigned needed = count >= 16 ? 0xFFFFu : (1u << count) - 1;
      return (same & needed) == needed;
    };
    return block(0, n) && (n <= 16 || block(16, n - 16));
#else
    return std::memcmp(p, lead.data(), n) == 0;
#endif
  }

  bool value(R& rec, const FieldOf<R>* field) {
    if (!field) return in_.skipValue();
    using OptText = std::optional<Text> R::*;
    const auto& member = field->member;
    if (const auto* time = std::get_if<FlexTime R::*>(&member)) return this->time(rec.**time);
    const char c = in_.peek();
    if (c == '"') {
      const auto read = in_.template string<Take::Kept>();
      if (!read) return false;
      const std::string_view text = *read;
      const auto* plain = std::get_if<Text R::*>(&member);
      Text& target = plain ? rec.**plain : (rec.**std::get_if<OptText>(&member)).emplace();
      if constexpr (kViews) target = in_.spilled() ? keep(text) : text;
      else target.assign(text);
      return true;
    }
    if (c == 'n') {
      if (const auto* opt = std::get_if<OptText>(&member)) (rec.**opt).reset();
      return in_.literal("null");
    }
    return mismatchValue("field " + std::string(field->key) + " of type string");
  }

  // A text a repair made longer, into the arena: a long one with the room it
  // was written in, a short one copied.
  std::string_view keep(std::string_view text) {
    constexpr std::size_t kOwnRoom = 1u << 20;
    held_ += text.size();
    return text.size() >= kOwnRoom ? arena_->Adopt(in_.takeSpill(), text.size()) : arena_->Keep(text);
  }

  // created_at: its raw text is left as it is; one with no escape and no
  // bad byte is already its repaired form.
  bool time(FlexTime& out) {
    const char* start = in_.pos();
    bool clean = false;
    if (in_.peek() == '"') {
      if (!in_.template string<Take::Check>()) return false;
      clean = in_.clean();
    } else if (!in_.skipValue()) {
      return false;
    }
    std::string_view raw(start, static_cast<std::size_t>(in_.pos() - start));
    // No time is that long, and its message shows only the text's start:
    // a long text is read by its start (and its closing quote).
    constexpr std::size_t kLong = 1024;
    if (raw.size() > kLong) {
      scratch_.assign(raw.substr(0, kLong));
      if (raw.back() == '"') scratch_ += '"';
      raw = scratch_;
    }
    clean = clean || !NeedsRepair(raw);
    auto t = FlexTime::UnmarshalJSON(clean ? raw : std::string_view(repaired_ = RepairedRaw(raw)));
    if (t) out = *t;
    else fatal_ = t.error();
    return true;
  }

  Scanner in_;
  const ReplyBuffer& body_;
  TextArena* arena_;
  std::size_t limit_;
  bool fast_;  // texts stay where they lie, so a record may be read by fastObject
  std::size_t held_ = 0;  // bytes of records and repaired texts
  const EachRecord<R>* each_ = nullptr;
  std::string scratch_, repaired_;
  std::optional<Error> fatal_, typeError_, stop_;
};

}  // namespace quarn::records
