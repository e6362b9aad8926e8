#include "json_scanner.h"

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

// The vectorised search finds what its scalar definition finds: every byte
// class at every position of a block and across block edges, from every
// start.
TEST(FindSpecial, AgreesWithItsScalarForm) {
  const std::string specials = std::string("\"\\\x00\x01\x1f\x7f\x80\xc3\xff", 9);
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(static_cast<std::size_t>(random() % 70), 'a');
    for (auto& c : text) c = static_cast<char>(' ' + random() % 95);
    const int marks = static_cast<int>(random() % 3);
    for (int k = 0; k < marks && !text.empty(); ++k)
      text[random() % text.size()] = specials[random() % specials.size()];
    const char* end = text.data() + text.size();
    for (std::size_t from = 0; from <= text.size(); ++from)
      ASSERT_EQ(FindSpecial(text.data() + from, end) - text.data(), FindSpecialScalar(text.data() + from, end) - text.data())
          << round << " from " << from;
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
