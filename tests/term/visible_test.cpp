#include "term/visible.h"

#include <gtest/gtest.h>

#include "term/colour.h"
#include "term/output.h"
#include "term/table.h"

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
      {"é 日本 \xe2\x80\xae", "é 日本 \xe2\x80\xae"},  // printable and format characters stay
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
    table.BorrowRows(rows, [](const auto& row, std::size_t column) { return row[column]; });
    table.Render(console);
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(VisibleOutput, EscapesEveryWrite) {
  StringOutput inner;
  VisibleOutput err(inner);
  err << "Error: failed to get schedule: API error (status 404): " << "gone\x1b]0;pwned\x07\r" << "\n";
  err << "Usage:\n\tplain\n";
  // A C1 character cut between two writes still never reaches the terminal.
  err << "csi\xc2" << "\x9b" << "2J";
  EXPECT_EQ(inner.str(),
            "Error: failed to get schedule: API error (status 404): gone^[]0;pwned^G^M\n"
            "Usage:\n\tplain\n"
            "csi\xc2\\x9b2J");

  struct Broken final : TextOutput {
    void put(const char*, std::size_t) override { failed_ = true; }
  } broken;
  VisibleOutput over(broken);
  over << "x\x1b";
  EXPECT_TRUE(over.failed());
}

}  // namespace
}  // namespace quarn::term
