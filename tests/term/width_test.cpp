#include "term/width.h"

#include <string>

#include <gtest/gtest.h>

#include "env_fake.h"

namespace quarn::term {
namespace {

using testing::FakeEnvironment;
using testing::FakeGetenv;

TEST(DisplayWidth, NarrowAndEastAsianMode) {
  struct Case {
    std::string text;
    std::size_t narrow;
    std::size_t eastAsian;
  } cases[] = {
      {"", 0, 0},
      {"agent-7", 7, 7},
      {"tab\there", 7, 7},
      {"日本語", 6, 6},
      {"한국어 ㄱ", 9, 9},
      {"ｈｉ!", 5, 5},                    // fullwidth forms
      {"\u1100\u115f", 4, 4},            // Hangul leading jamo
      {"e\u0301", 1, 1},                  // combining acute accent
      {"\u20dd\u1ac0\u3099\ufe2f\U0001e8d6", 0, 0},
      {"\u1ac1", 1, 1},                   // combining, but only from Unicode 14
      {"\u27e6x\u2986", 1, 1},
      {"±", 1, 2},                        // East Asian Ambiguous
      {"\ufffd", 1, 2},
      {"\ue000\U000f0000\U0010fffd", 3, 6},  // private use
      {"a\u200bb\u00adc\ufeff", 3, 3},     // zero-width and format characters
      {"\u0085\u200e\u2029", 0, 0},
      {"😀", 2, 2},
      {"👨\u200d👩", 4, 4},                // no clustering of joiner sequences
      {"\U00020000\U0002fffd\U0003fffd", 6, 6},  // planes 2 and 3, unassigned included
      {"\xe6\x97", 2, 4},                 // a cut three-byte character: one U+FFFD per byte
      {"\xed\xa0\x80", 3, 6},             // an encoded surrogate
      {"\xc0\xaf\xff", 3, 6},             // overlong form and a byte never used
      {"\xe6\x97" "a", 3, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text, false), c.narrow) << c.text;
    EXPECT_EQ(DisplayWidth(c.text, true), c.eastAsian) << c.text;
  }
}

TEST(DisplayWidth, ControlSequencesCountNothing) {
  struct Case {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"\x1b[32mok\x1b[0m", 2},
      {"\x1b[mok", 2},
      {"\x1b[1;31;4mX\x1b[K", 1},
      {"\x1b[2|x", 1},
      {"\x1b[999;999m", 0},
      // Not the sequences above: ESC counts nothing, the rest is text.
      {"\x1b[1234m", 6},
      {"\x1b[;1m", 4},
      {"\x1b[1;m", 4},
      {"\x1b[31H", 4},
      {"\x1b[31", 3},
      {"\x1b", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text, false), c.width) << c.text.substr(1);
}

TEST(DecideEastAsian, OverrideThenLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    bool want;
  } cases[] = {
      {{}, false},
      {{{"LANG", "ja_JP.UTF-8"}}, true},
      {{{"LANG", "ko_KR.UTF-8"}}, true},
      {{{"LANG", "zh_TW.utf8"}}, true},
      {{{"LANG", "zh_CN.GB2312"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "en_US.ISO-8859-1"}}, false},
      {{{"LANG", "ja_JP"}}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "ko_KR.EUC-KR"}}, false},  // "euc-kr" is not among the multi-byte names
      {{{"LANG", "ko_KR.eucKR"}}, true},
      {{{"LANG", "ja_JP.eucJP@euro"}}, true},
      {{{"LANG", "ja_JP.UTF-8@cjk_narrow"}}, false},
      {{{"LANG", "de_DE.big5"}}, true},      // a non-UTF-8 multi-byte charset suffices
      {{{"LANG", "sjis"}}, true},            // no language part: the whole text is the charset
      {{{"LANG", "japanese.euc"}}, false},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "ja_JP.UTF-8"}, {"LANG", "C"}}, true},
      {{{kEastAsianVariable, "1"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{kEastAsianVariable, "0"}, {"LANG", "ja_JP.UTF-8"}}, false},
      {{{kEastAsianVariable, "yes"}, {"LANG", "ja_JP.UTF-8"}}, false},
      {{{kEastAsianVariable, ""}, {"LANG", "ja_JP.UTF-8"}}, true},
  };
  for (const Case& c : cases) {
    FakeEnvironment() = c.env;
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(DecideEastAsian(FakeGetenv), c.want) << shown;
  }
}

}  // namespace
}  // namespace quarn::term
