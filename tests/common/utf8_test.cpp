#include "common/utf8.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::utf8 {
namespace {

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
