// Fills records from a scanner: one record, or a list of them.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "json_scanner.h"
#include "record_fields.h"
#include "records/types.h"

namespace quarn::records {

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
  // `pack`: the texts the records keep go one after another from the start
  // of the body (Scanner::slide), for a list that is still arriving. The
  // body, the records and the repaired texts may take `limit` bytes in all.
  Decoder(ReplyBuffer& body, BodySource* source, TextArena* arena, bool pack, std::size_t limit)
      : in_(body, source), body_(body), arena_(arena), limit_(limit) {
    if (pack) in_.packKept();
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

  bool array(Records<R>& out) {
    in_.expect('[', "");
    in_.skipSpace();
    if (in_.peek() == ']') {
      in_.expect(']', "");
      return true;
    }
    for (;;) {
      in_.skipSpace();
      R* added = held_ + sizeof(R) + body_.size() > limit_ ? nullptr : out.Add();
      if (!added) {
        stop_ = Error{tooLarge()};
        return false;
      }
      R& item = *added;
      held_ += sizeof(R);
      if (in_.peek() == '{') {
        if (!object(item)) return false;
      } else if (!mismatchValue(recordName())) {
        return false;
      }
      if (each_) (*each_)(item);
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
  std::size_t held_ = 0;  // bytes of records and repaired texts
  const EachRecord<R>* each_ = nullptr;
  std::string scratch_, repaired_;
  std::optional<Error> fatal_, typeError_, stop_;
};

}  // namespace quarn::records
