#include "json_scanner.h"

#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "list_decoder.h"
#include "pieces.h"
#include "records/types.h"

namespace quarn::records {
namespace {

// A scanner reads and rewrites one buffer, and a decoder's scanner keeps
// the address of what the decoder counts: neither is copied or moved.
template <class T>
constexpr bool kStaysWhereMade = !std::is_copy_constructible_v<T> && !std::is_move_constructible_v<T> &&
                                 !std::is_copy_assignable_v<T> && !std::is_move_assignable_v<T>;
static_assert(kStaysWhereMade<Scanner>);
static_assert(kStaysWhereMade<Decoder<BasicOneTimeSchedule<std::string_view>>>);
static_assert(kStaysWhereMade<Decoder<OneTimeScheduleCreate>>);

// A string's text and its failure differ by type: the text cannot be had
// without asking whether there is one.
static_assert(std::is_same_v<StringRead<Take::Here>, StringText> && std::is_same_v<StringRead<Take::Kept>, StringText> &&
              std::is_same_v<StringRead<Take::Check>, bool>);
static_assert(!std::is_convertible_v<StringText, std::string_view> && !std::is_convertible_v<StringText, bool> &&
              std::is_constructible_v<bool, StringText>);
static_assert(sizeof(StringText) == sizeof(std::string_view) && std::is_trivially_copyable_v<StringText>);

// An empty text is a text in every mode, and a string that is not valid is
// a failure with the scanner's error, whatever its text would have been.
TEST(Scanner, AnEmptyTextIsATextAndAnInvalidStringAFailure) {
  struct Case {
    std::string json;
    std::optional<std::string> want;  // none: not valid
  } cases[] = {
      {R"("")", ""},
      {R"("a")", "a"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xff\"", "\xEF\xBF\xBD"},
      {R"("\"")", "\""},
      {R"(")", std::nullopt},
      {"\"\x01\"", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("\)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    for (const Take mode : {Take::Check, Take::Here, Take::Kept}) {
      ReplyBuffer body(c.json.size());
      TextSource source(c.json);
      Scanner in(body, &source);
      if (mode == Take::Kept) in.packKept();
      ASSERT_EQ(in.peek(), '"');
      std::optional<std::string> got;
      if (mode == Take::Check) {
        if (in.string<Take::Check>()) got = c.want.value_or("<valid>");
      } else if (const auto text = mode == Take::Here ? in.string<Take::Here>() : in.string<Take::Kept>()) {
        got = std::string(*text);
      }
      EXPECT_EQ(got, c.want) << static_cast<int>(mode);
      EXPECT_EQ(in.failed(), !c.want.has_value()) << static_cast<int>(mode);
    }
  }
}

// The vectorised search finds what its scalar definition finds: every byte
// value at every position of a block and across block edges, from every
// start, alone and among others.
TEST(FindSpecial, AgreesWithItsScalarForm) {
  std::mt19937 random(7);
  auto printable = [&](std::size_t size) {
    std::string text(size, 'a');
    for (auto& c : text) c = static_cast<char>(' ' + random() % 95);
    return text;
  };
  auto agree = [](const std::string& text) {
    const char* end = text.data() + text.size();
    for (std::size_t from = 0; from <= text.size(); ++from)
      ASSERT_EQ(FindSpecial(text.data() + from, end) - text.data(), FindSpecialScalar(text.data() + from, end) - text.data())
          << testing::PrintToString(text) << " from " << from;
  };
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 40; at += 3) {
      std::string text = printable(40);
      text[at] = static_cast<char>(byte);
      agree(text);
    }
  }
  for (int round = 0; round < 2000; ++round) {
    std::string text = printable(static_cast<std::size_t>(random() % 70));
    const int marks = static_cast<int>(random() % 3);
    for (int k = 0; k < marks && !text.empty(); ++k) text[random() % text.size()] = static_cast<char>(random() % 256);
    agree(text);
  }
}

// FindTextStop stops where a string's plain text does: at a quote, a
// backslash, a control character or a byte that starts no valid character
// before the end, never inside a character. Characters of every length,
// valid and not, at every place of a few blocks, cut by the end anywhere.
TEST(FindSpecial, TextStopsAtWhatIsNotPlainText) {
  auto definition = [](const char* p, const char* end) {
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) return p;
      if (c < 0x80) {
        ++p;
        continue;
      }
      const std::size_t len = utf8::ValidLength(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
      if (len == 0) return p;
      p += len;
    }
    return p;
  };
  const std::string pieces[] = {"\xC3\xA9", "\xE4\xBC\x9A", "\xF0\x9F\x98\x80", "\xE2\x80\x93", "\xFF", "\xC3",
                                "\xE4\xBC", "\xED\xA0\x80", "\xC0\xAF", "\x80", "\"", "\\", "\x1F", "\x7F", "a"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    while (text.size() < 50) {
      const auto k = random() % 40;
      text += k < std::size(pieces) ? pieces[k] : std::string(1, static_cast<char>('a' + k % 26));
    }
    const char* end = text.data() + random() % (text.size() + 1);
    for (const char* from = text.data(); from <= end; ++from)
      ASSERT_EQ(FindTextStop(from, end) - text.data(), definition(from, end) - text.data())
          << testing::PrintToString(text) << " from " << from - text.data() << " to " << end - text.data();
  }
}

// Nesting is bounded over the whole document, the containers the decoder
// itself is in included, wherever the deep value stands: as the whole body,
// a list element, a record's field or an unknown key. Exactly the limit
// reads (as a type mismatch or an ignored key), one more level is refused,
// and so are three times the limit.
TEST(Scanner, NestingIsCountedFromTheTopOfTheDocument) {
  constexpr std::size_t kLimit = 1u << 20;
  // `levels` brackets in total, the wrapper's own included.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* where;
    std::size_t outer;  // levels the wrapper adds
    std::string (*wrap)(const std::string&);
    bool list;
  } cases[] = {
      {"the body", 0, [](const std::string& v) { return v; }, false},
      {"a list element", 1, [](const std::string& v) { return "[" + v + "]"; }, true},
      {"a record's field", 2, [](const std::string& v) { return R"([{"id":)" + v + "}]"; }, true},
      {"an unknown key", 2, [](const std::string& v) { return R"([{"x":)" + v + R"(,"id":"o"}])"; }, true},
      {"an unknown key of one record", 1, [](const std::string& v) { return R"({"x":)" + v + "}"; }, false},
  };
  for (const auto& c : cases) {
    for (std::size_t total : {kLimit, kLimit + 1, kLimit + 2, 3 * kLimit}) {
      SCOPED_TRACE(std::string(c.where) + " at " + std::to_string(total));
      const std::string json = c.wrap(nested(total - c.outer));
      std::string error = "decoded";
      if (c.list) {
        if (auto got = DecodeWhole<OneTimeScheduleList>(json); !got) error = got.error().message;
      } else if (auto got = DecodeWhole<OneTimeScheduleReply>(json); !got) {
        error = got.error().message;
      }
      EXPECT_EQ(error.find("exceeding the maximum depth of nesting") != std::string::npos, total > kLimit) << error;
    }
  }
}

}  // namespace
}  // namespace quarn::records
