#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parser/internal.h"

namespace quarn::parser {
namespace {

TEST(TextTest, LowerCasesUnicodeAndKeepsInvalidBytes) {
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
  for (const auto& c : cases) EXPECT_EQ(toLower(c.in), c.want) << c.in;
}

TEST(TextTest, TrimsAndSplitsAtUnicodeWhiteSpace) {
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
    EXPECT_EQ(trimSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(splitFields(c.in), c.fields) << c.in;
  }
}

TEST(TextTest, DigitRunsSaturate) {
  EXPECT_EQ(readDigits("0009"), 9);
  EXPECT_EQ(readDigits("9223372036854775806"), 9223372036854775806);
  EXPECT_EQ(readDigits("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(readDigits("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(readDigits("99999999999999999999"), INT64_MAX);
}

}  // namespace
}  // namespace quarn::parser
