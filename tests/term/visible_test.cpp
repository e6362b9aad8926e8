#include "term/visible.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "term/colour.h"
#include "term/output.h"
#include "term/table.h"
#include "term/width.h"
#include "support/memory.h"

namespace quarn::term {
namespace {

TEST(Visible, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
      {"ok\r\x1b[Kfake line", "ok^M^[[Kfake line"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {std::string("nul\0", 4) + "\x1f\x7f", "nul^@^_^?"},
      {"\x1b[8mhidden", "^[[8mhidden"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},           // U+009B
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},         // the ends of C1
      {"\xc2\xa0\xc2\x85", "\xc2\xa0\\u0085"},        // U+00A0 is no control
      {"stray \x9b byte", "stray \\x9b byte"},        // C1 to an 8-bit terminal
      {"\xc2", "\xc2"},                                // other broken bytes stay
      {"\xff\xa0", "\xff\xa0"},
      {"é 日本 \xe2\x80\x8b\xef\xbb\xbf", "é 日本 \xe2\x80\x8b\xef\xbb\xbf"},  // printable and other format characters stay
      // Bidirectional controls and the line and paragraph separators, and
      // their neighbours that stay.
      {"\xe2\x80\xa7\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa7\\u2028\\u2029"},      // U+2027 U+2028 U+2029
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"evil\xe2\x80\xaetxt.exe\xe2\x80\xaf", "evil\\u202etxt.exe\xe2\x80\xaf"},      // U+202E, U+202F stays
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa7", "\xe2\x81\xa5\\u2066\\u2067"},      // U+2065 stays
      {"\xe2\x81\xa8\xe2\x81\xa9\xe2\x81\xaa", "\\u2068\\u2069\xe2\x81\xaa"},      // U+206A stays
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Visible(c.in), c.want);
    EXPECT_EQ(HasControls(c.in), c.in != c.want);
  }
}

// Through a pipe or into a file the bytes stay as received; the program's
// own colour stays on a terminal.
TEST(Visible, DetailLinesOnlyOnATerminal) {
  const std::string hostile = "ok\r\x1b[Kfake\xc2\x9b";
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    StringOutput out, err;
    Console console{out, err, true};
    console.outTerminal = terminal;
    SuccessLine(console, "✓ Message scheduled successfully");
    DetailBlock(console, {{"\nSchedule ID:  ", hostile}, {"Message:      ", "two\nlines\t"}});
    const std::string value = terminal ? "ok^M^[[Kfake\\u009b" : hostile;
    EXPECT_EQ(out.str(), "\x1b[32m✓ Message scheduled successfully\n\x1b[0m"
                         "\nSchedule ID:  " + value + "\nMessage:      two\nlines\t\n");
  }
}

// Columns are as wide as what is shown: on a terminal the visible form, else
// the text with its colour sequences left out of the measure.
TEST(Visible, TableColumnsFitWhatIsShown) {
  const struct {
    bool terminal;
    const char* want;
  } cases[] = {
      {false,
       "ID\tMESSAGE \n"
       "a\x1b[31mb\x1b[0m\tplain  \t\n"
       "x\x1b[Ky\tdel\x7f    \t\n"
       "  \tline\x1b   \t\n"},
      {true,
       "ID           \tMESSAGE \n"
       "a^[[31mb^[[0m\tplain  \t\n"
       "x^[[Ky       \tdel^?  \t\n"
       "             \tline^[ \t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    StringOutput out, err;
    Console console{out, err};
    console.outTerminal = c.terminal;
    Table table{"ID", "Message"};
    const std::string_view rows[][2] = {{"a\x1b[31mb\x1b[0m", "plain"}, {"x\x1b[Ky", "del\x7f\nline\x1b"}};
    table.Render(console, rows, [](const auto& row, std::size_t column) { return row[column]; });
    EXPECT_EQ(out.str(), c.want);
  }
}

// A message that reorders what follows it (U+202E, then an isolate and a
// paragraph separator) is shown in the visible form on a terminal wherever
// outside text is shown, and reaches a pipe byte for byte.
TEST(Visible, BidiControlsInDetailsTablesAndErrors) {
  const std::string hostile = "pay \xe2\x80\xae" "0001\xe2\x81\xa6x\xe2\x80\xa9y";
  const std::string shown = "pay \\u202e0001\\u2066x\\u2029y";
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    const std::string want = terminal ? shown : hostile;
    StringOutput out, err;
    Console console{out, err};
    console.outTerminal = terminal;
    DetailBlock(console, {{"Message:      ", hostile}});
    EXPECT_EQ(out.str(), "Message:      " + want + "\n");

    StringOutput tableOut;
    Console tableConsole{tableOut, err};
    tableConsole.outTerminal = terminal;
    Table table{"ID", "Message"};
    const std::string_view rows[][2] = {{"s1", hostile}};
    table.Render(tableConsole, rows, [](const auto& row, std::size_t column) { return row[column]; });
    // Padded to what is shown: the visible form is 28 columns; raw, the
    // width table counts U+2066 as one column and the others as none.
    const std::string pad(terminal ? 21 : 4, ' ');
    EXPECT_EQ(tableOut.str(), "ID\tMESSAGE" + pad + " \ns1\t" + want + "\t\n");
  }
  StringOutput inner;
  VisibleOutput err(inner);
  err << "Error: failed to get schedule: API error (status 400): " << hostile << "\n";
  EXPECT_EQ(inner.str(), "Error: failed to get schedule: API error (status 400): " + shown + "\n");
}

TEST(VisibleOutput, EscapesEveryWrite) {
  StringOutput inner;
  VisibleOutput err(inner);
  err << "Error: failed to get schedule: API error (status 404): " << "gone\x1b]0;pwned\x07\r" << "\n";
  err << "Usage:\n\tplain\n";
  // A C1 character cut between two writes still never reaches the terminal,
  // nor does a bidirectional override, at either cut.
  err << "csi\xc2" << "\x9b" << "2J\n";
  err << "a\xe2" << "\x80\xae" << "b\xe2\x80" << "\xae" "c\xe2\x80\xae\n";
  EXPECT_EQ(inner.str(),
            "Error: failed to get schedule: API error (status 404): gone^[]0;pwned^G^M\n"
            "Usage:\n\tplain\n"
            "csi\xc2\\x9b2J\n"
            "a\xe2\\x80\xae" "b\xe2\\x80\xae" "c\\u202e\n");

  // A long body (an error reply's, shown whole) goes out in pieces, each to
  // a character's end, as its visible form would whole.
  struct Pieces final : TextOutput {
    void put(const char* data, std::size_t size) override {
      text.append(data, size);
      largest = std::max(largest, size);
    }
    std::string text;
    std::size_t largest = 0;
  } pieces;
  std::string body = "x";
  while (body.size() < (1u << 20)) body += "\x1b\xc2\x85\xe2\x80\xae\xc3\xa9\x85" + std::string(body.size() % 7, 'y');
  VisibleOutput whole(pieces);
  whole << body;
  EXPECT_EQ(pieces.text, Visible(body));
  EXPECT_LE(pieces.largest, std::size_t{64 << 10} + 6);

  struct Broken final : TextOutput {
    void put(const char*, std::size_t) override { failed_ = true; }
  } broken;
  VisibleOutput over(broken);
  over << "x\x1b";
  EXPECT_TRUE(over.failed());
}

// Measured piece by piece, the visible form is as wide as when made whole,
// whatever precedes or follows each character.
TEST(Visible, WidthWithoutTheCopy) {
  const std::string_view parts[] = {
      "plain", "日本", "e\xcc\x81", "\xc2\xb1", "\x1b[31m", "\x1b", "[0m", "\r", "\x7f", std::string_view("\0", 1),
      "\t", "\n", "\xc2\x85", "\xc2\x9b", "\xc2\xa0", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x80\xa9", "\x85",
      "\xc2", "\xe2\x80", "\xff", "\xf0\x9f\x98\x80", "\xee\x80\x80", "\xef\xbf\xbd", "\xe0\x80",
  };
  std::uint32_t seed = 1;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::uint32_t n = next() >> 29; n > 0; --n) text += parts[(next() >> 8) % std::size(parts)];
    for (bool eastAsian : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(text));
      ASSERT_EQ(VisibleDisplayWidth(text, eastAsian), DisplayWidth(Visible(text), eastAsian));
    }
  }
}


// Takes what is written in pieces: keeps it only when asked, else checks it
// against the visible form of a text of one repeated unit as it goes.
struct Pieces final : TextOutput {
  void put(const char* data, std::size_t size) override {
    largest = std::max(largest, size);
    total += size;
    if (keep) text.append(data, size);
    for (std::size_t i = 0; i < size && !unit.empty(); ++i) {
      if (at >= skip && data[i] != unit[(at - skip) % unit.size()]) ++wrong;
      ++at;
    }
  }
  bool keep = true;
  std::string text;
  std::string_view unit;  // the visible unit expected from byte `skip` on
  std::size_t skip = 0, at = 0, wrong = 0, largest = 0, total = 0;
};

// On a terminal a detail line and a table cell are written in pieces of the
// visible form, each to a character's end, never made whole: a long message
// of controls costs the output no memory of its own size.
TEST(Visible, LongTextsGoOutInPieces) {
  constexpr std::size_t kMost = kVisiblePiece + 6;
  // A few pieces' worth, mixed: the same bytes as the visible form whole.
  std::string mixed = "x";
  while (mixed.size() < 3 * kVisiblePiece) {
    mixed += "\x1b\xc2\x85 日本\xe2\x80\xae\xc3\xa9\x85\te\xcc\x81" + std::string(mixed.size() % 7, 'y');
  }
  for (bool eastAsian : {false, true}) {
    StringOutput err;
    Pieces detail;
    Console console{detail, err};
    console.outTerminal = true;
    console.eastAsian = eastAsian;
    DetailLine(console, "Message:      ", mixed);
    EXPECT_EQ(detail.text, "Message:      " + Visible(mixed) + "\n");
    EXPECT_LE(detail.largest, kMost);

    Pieces cells;
    Console tableConsole{cells, err};
    tableConsole.outTerminal = true;
    tableConsole.eastAsian = eastAsian;
    Table table{"ID", "Message"};
    const std::string twoLines = "short\n" + mixed.substr(0, 1000);
    const std::string_view rows[][2] = {{"s1", mixed}, {"s2\n\x1b", twoLines}};
    table.Render(tableConsole, rows, [](const auto& row, std::size_t column) { return row[column]; });
    const std::string shown = Visible(mixed);
    const std::size_t width = DisplayWidth(shown, eastAsian);
    const std::string shortLine = Visible(mixed.substr(0, 1000));
    auto pad = [&](std::string_view s) { return std::string(width - DisplayWidth(s, eastAsian), ' '); };
    const std::string wantCells = "ID\tMESSAGE" + pad("MESSAGE") + " \n" +
                              "s1\t" + shown + "\t\n" +
                              "s2\tshort" + pad("short") + "\t\n" +
                              "^[\t" + shortLine + pad(shortLine) + "\t\n";
    EXPECT_EQ(cells.text, wantCells);
    EXPECT_LE(cells.largest, kMost);
  }

  // 12 MiB of ESC and NEL, 32 MiB when visible: the peak grows by a few
  // pieces, not by the visible copy.
  const std::string text = [] {
    std::string t;
    t.reserve(12 << 20);
    while (t.size() + 3 <= t.capacity()) t += "\xc2\x85\x1b";
    return t;
  }();
  constexpr std::string_view kUnit = "\\u0085^[";
  const std::size_t visibleSize = text.size() / 3 * kUnit.size();
  {
    StringOutput err;
    Pieces out;
    out.keep = false;
    out.unit = kUnit;
    out.skip = 14;
    Console console{out, err};
    console.outTerminal = true;
    const long before = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    DetailLine(console, "Message:      ", text);
    EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, 4 << 10);
    EXPECT_EQ(out.total, 14 + visibleSize + 1);
    EXPECT_EQ(out.wrong, 1u);  // the LF after the unit's bytes
    EXPECT_LE(out.largest, kMost);
  }
  {
    StringOutput err;
    Pieces out;
    out.keep = false;
    Console console{out, err};
    console.outTerminal = true;
    Table table{"Message"};
    const std::string_view rows[][1] = {{text}};
    const long before = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    table.Render(console, rows, [](const auto& row, std::size_t column) { return row[column]; });
    EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, 4 << 10);
    // The header padded to the cell's visible width, then the cell.
    EXPECT_EQ(out.total, 2 * visibleSize + 4);
    EXPECT_LE(out.largest, kMost);
  }
}

}  // namespace
}  // namespace quarn::term
