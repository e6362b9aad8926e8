#include "common/utf8.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::utf8 {
namespace {

// ValidLength takes what Decode takes: every lead byte with every second
// byte, the later ones at the edges of the continuation range, and the text
// cut after each of them.
TEST(Utf8Text, ValidLengthIsWhatDecodeReads) {
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
  for (int lead = 0; lead < 256; ++lead) {
    for (int second = 0; second < 256; ++second) {
      for (unsigned char third : edges) {
        for (unsigned char fourth : edges) {
          const char bytes[] = {'a', static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                                static_cast<char>(fourth)};
          for (std::size_t size = 2; size <= sizeof bytes; ++size) {
            const std::string_view text(bytes, size);
            std::size_t length = 0;
            const std::size_t want = Decode(text, 1, length) == kInvalid ? 0 : length;
            ASSERT_EQ(ValidLength(text, 1), want) << lead << " " << second << " " << int{third} << " " << int{fourth}
                                                  << " in " << size;
          }
        }
      }
    }
  }
}

TEST(Utf8Text, LowerCasesUnicodeAndKeepsInvalidBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"NÄCHSTE Woche", "nächste woche"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"ПРИВЕТ", "привет"},
      {"ĀāĂ", "āāă"},                          // alternating block
      {"\u0130\u212A", "ik"},                  // dotted I and Kelvin sign become ASCII
      {"\u023A\u1E9E", "\u2C65\u00DF"},        // lower case changes the byte length
      {"\U00010400", "\U00010428"},            // outside the basic plane
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},      // stray and truncated bytes
      {"\xc0\xc1Z\xed\xa0\x80", "\xc0\xc1z\xed\xa0\x80"},  // overlong lead, encoded surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
}

TEST(Utf8Text, TrimsAndSplitsAtUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, trimmed;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"\u00a0 now\u3000", "now", {"now"}},
      {"\t\v\f\r\n\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx", "x", {"x"}},
      {"a\u2003b  c", "a\u2003b  c", {"a", "b", "c"}},
      {"\u200bx\u200b", "\u200bx\u200b", {"\u200bx\u200b"}},  // zero width space is not white space
      {" \xff ", "\xff", {"\xff"}},
      {" \u3000 ", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(SplitFields(c.in), c.fields) << c.in;
  }
}

TEST(Utf8Text, UpperCasesUnicodeAndKeepsInvalidBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"schedule id", "SCHEDULE ID"},
      {"é ñ ß", "É Ñ ß"},                      // no single upper-case ß
      {"σοφία ς", "ΣΟΦΊΑ Σ"},                  // final sigma too
      {"\u0131\u017F", "IS"},                  // dotless i and long s become ASCII
      {"\u0250\u1E9B", "\u2C6F\u1E60"},        // upper case changes the byte length
      {"\U00010428", "\U00010400"},            // outside the basic plane
      {"a\xff" "b\xc3", "A\xff" "B\xc3"},      // stray and truncated bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUpper(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarn::utf8
