/*
 * Checks how text is quoted for messages: whole strings, single characters and lists. Printable
 * text stays readable, while control characters, invisible characters and invalid bytes become
 * escapes.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Quote, Texts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"confg", R"("confg")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n\x01\x7f", R"("tab\tnl\n\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // printable UTF-8 stays
      {"\xff" "a\xc3", R"("\xffa\xc3")"},            // broken bytes one by one
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},           // no-break space
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"it's", R"("it's")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// The argument is a code point and not a byte: 0xe9 comes out as the two UTF-8 bytes of é, and the
// control character 0x85 as an escape.
TEST(Quote, SingleCharacters) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\n'), R"('\n')");
  EXPECT_EQ(QuoteChar(0xe9), "'\xc3\xa9'");
  EXPECT_EQ(QuoteChar(0x85), R"('\u0085')");
}

// Items stand in backquotes unless they contain a backquote or a newline, while a tab may stay.
TEST(Quote, Lists) {
  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(QuoteList({"bogus"}), "[`bogus`]");
  EXPECT_EQ(QuoteList({"a", "", "b c"}), "[`a` `` `b c`]");
  EXPECT_EQ(QuoteList({"a`b", "x\ny", "t\tab"}), "[\"a`b\" \"x\\ny\" `t\tab`]");
}

}  // namespace
}  // namespace quarn
