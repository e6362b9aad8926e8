#include "term/table.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory.h"
#include "term/output.h"
#include "term/visible.h"
#include "term/width.h"

namespace quarn::term {
namespace {

// Rows as these tests write them, one text per cell; a row shorter than the
// headers has empty cells from there on.
using TextRows = std::vector<std::vector<std::string>>;
constexpr auto kTextCell = [](const std::vector<std::string>& row, std::size_t column) -> std::string_view {
  return column < row.size() ? std::string_view(row[column]) : std::string_view();
};

std::string ReferenceLayout(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                            std::size_t cutColumn, std::size_t cutAt, bool terminal, bool eastAsian);

template <class Rows, class Cell>
std::string Render(const Table& table, const Rows& rows, Cell cell, bool eastAsian = false) {
  StringOutput out, err;
  Console console{out, err, false, eastAsian};
  table.Render(console, rows, cell);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(Table, OneTimeListExample) {
  Table table{"Schedule ID", "Agent ID", "Execute At", "Message"};
  const TextRows rows = {{"s1", "agent-7", "2025-11-12T19:30:00Z", "Hello"}};
  EXPECT_EQ(Render(table, rows, kTextCell),
            "SCHEDULE ID\tAGENT ID\tEXECUTE AT          \tMESSAGE \n"
            "s1         \tagent-7 \t2025-11-12T19:30:00Z\tHello  \t\n");
}

TEST(Table, Layouts) {
  // A 51-byte message of CJK characters, cut at byte 47 inside the 16th.
  std::string cjk;
  for (int i = 0; i < 17; ++i) cjk += "日";
  std::string cut = cjk;
  cut = std::string(truncateInPlace(std::span<char>(cut), 50));
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool eastAsian;
    std::string want;
  } cases[] = {
      {"tall cell: other cells blank, TAB after every cell",
       {"Id", "Note"},
       {{"a", "one\nlonger"}, {"b", "x"}},
       false,
       "ID\tNOTE   \n"
       "a \tone   \t\n"
       "  \tlonger\t\n"
       "b \tx     \t\n"},
      {"trailing LF gives an empty last line",
       {"K", "V"},
       {{"k\n", "v"}},
       false,
       "K\tV \nk\tv\t\n \t \t\n"},
      {"multi-line header",
       {"Top\nlow", "B"},
       {{"x", "y"}},
       false,
       "TOP\tB \nLOW\t  \nx  \ty\t\n"},
      {"CJK counts two columns", {"N", "M"}, {{"日本", "x"}}, false, "N   \tM \n日本\tx\t\n"},
      {"combining accent counts nothing", {"Name"}, {{"e\u0301"}}, false, "NAME \ne\u0301   \t\n"},
      {"ambiguous, narrow mode", {"X"}, {{"±"}}, false, "X \n±\t\n"},
      {"ambiguous, East Asian mode", {"X"}, {{"±"}}, true, "X  \n±\t\n"},
      {"private use, East Asian mode", {"P"}, {{"\ue000"}, {"p"}}, true, "P  \n\ue000\t\np \t\n"},
      {"colour escapes are printed but not measured",
       {"Status"},
       {{"\x1b[32mok\x1b[0m"}},
       false,
       "STATUS \n\x1b[32mok\x1b[0m    \t\n"},
      {"broken bytes, narrow mode: 30 + 2 + 3 columns", {"M"}, {{cut}}, false,
       "M" + std::string(34, ' ') + " \n" + cut + "\t\n"},
      {"broken bytes, East Asian mode: 30 + 4 + 3 columns", {"M"}, {{cut}}, true,
       "M" + std::string(36, ' ') + " \n" + cut + "\t\n"},
      {"header text formatted, width from the raw header",
       {"_", "created_at", "v1.5"},
       {{"", "", ""}},
       false,
       " \tCREATED AT\tV1.5 \n \t          \t    \t\n"},
      {"missing cells are empty, extra cells dropped",
       {"A", "B"},
       {{"1"}, {"1", "2", "3"}},
       false,
       "A\tB \n1\t \t\n1\t2\t\n"},
      {"no rows: header only", {"Only"}, {}, false, "ONLY \n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> headers(c.headers.begin(), c.headers.end());
    Table table(headers);
    EXPECT_EQ(Render(table, c.rows, kTextCell, c.eastAsian), c.want) << c.name;
  }
}

TEST(Table, LargeOutputKeepsEveryByte) {
  // Far more than one write piece, so the pieces' seams are inside the text.
  Table table{"Id", "Value"};
  TextRows rows;
  std::string want = "ID   \tVALUE \n";
  for (int i = 0; i < 20000; ++i) {
    const std::string id = std::to_string(i);
    const std::string value = i % 7 == 0 ? "seven\nmore" : "v";
    rows.push_back({id, value});
    want += id + std::string(5 - id.size(), ' ') + "\t";
    want += i % 7 == 0 ? "seven\t\n     \tmore \t\n" : "v    \t\n";
  }
  EXPECT_EQ(Render(table, rows, kTextCell), want);
}

TEST(Table, RecordsRenderAsTextRows) {
  // Cells of sixteen bytes and more with one byte that is not printable
  // ASCII at the start, the middle and the end, beside plain ones.
  const std::string plain(40, 'p');
  const std::vector<std::string> texts = {
      "",          "short",          plain,          "\x1b[1m" + plain, plain + "\x7f",
      "x\ty" + plain, plain + "\x01", plain.substr(0, 17) + "\xe4\xb8\xad" + plain.substr(0, 3),
      // From eight to fifteen bytes.
      "abc\x7f" "defgh", "\x01" + plain.substr(0, 10), plain.substr(0, 10) + "\xc3\xa9", plain.substr(0, 12)};
  Table copied{"A", "B"};
  TextRows rows;
  for (std::size_t i = 0; i < texts.size(); ++i) rows.push_back({texts[i], texts[(i + 3) % texts.size()]});
  const std::string tall = plain.substr(0, 20) + "\n" + plain;
  rows.push_back({tall, "t"});
  EXPECT_EQ(Render(copied, rows, kTextCell), ReferenceLayout({"A", "B"}, rows, std::string::npos, 0, false, false));

  // The same rows read from records through a cell reader: the output does
  // not depend on what holds the cells.
  struct Record {
    std::string a, b;
  };
  std::vector<Record> records;
  for (const auto& row : rows) records.push_back({row[0], row[1]});
  Table sourced{"A", "B"};
  constexpr auto recordCell = [](const Record& r, std::size_t column) -> std::string_view {
    return column == 0 ? r.a : r.b;
  };
  EXPECT_EQ(Render(sourced, records, recordCell), Render(copied, rows, kTextCell));
  // On a terminal, where cells with control characters are shown visibly.
  auto onTerminal = [](const Table& table, const auto& rows, auto cell) {
    StringOutput out, err;
    Console console{out, err};
    console.outTerminal = true;
    table.Render(console, rows, cell);
    return out.str();
  };
  EXPECT_EQ(onTerminal(sourced, records, recordCell), onTerminal(copied, rows, kTextCell));
  EXPECT_NE(onTerminal(sourced, records, recordCell), Render(sourced, records, recordCell));

  // Each cell is padded by its display width, whatever path measured it.
  for (const std::string& text : texts) {
    Table table{"A"};
    const TextRows one = {{text}, {"."}};
    const std::string out = Render(table, one, kTextCell);
    const std::size_t width = std::max<std::size_t>(DisplayWidth(text, false), 1);
    EXPECT_TRUE(out.ends_with("\n." + std::string(width - 1, ' ') + "\t\n")) << out;
  }
}

// The layout written out the long way, cell by cell: each cell as shown
// (cut, then visible on a terminal), columns as wide as their widest line,
// every line of a row padded and followed by TAB.
std::string ReferenceLayout(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                            std::size_t cutColumn, std::size_t cutAt, bool terminal, bool eastAsian) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
      const std::size_t nl = text.find('\n', start);
      out.push_back(text.substr(start, nl - start));
      if (nl == std::string::npos) return out;
      start = nl + 1;
    }
  };
  std::vector<std::vector<std::vector<std::string>>> shown;
  std::vector<std::size_t> widths;
  for (const std::string& h : headers) widths.push_back(DisplayWidth(h, eastAsian));
  for (const auto& row : rows) {
    auto& cells = shown.emplace_back();
    for (std::size_t c = 0; c < headers.size(); ++c) {
      std::string text = c < row.size() ? row[c] : "";
      if (c == cutColumn) text = std::string(truncateInPlace(std::span<char>(text), cutAt));
      if (terminal) text = Visible(text);
      cells.push_back(lines(text));
      for (const std::string& line : cells.back()) widths[c] = std::max(widths[c], DisplayWidth(line, eastAsian));
    }
  }
  std::string out;
  for (std::size_t c = 0; c < headers.size(); ++c) {
    out += FormatHeader(headers[c]) + std::string(widths[c] - DisplayWidth(headers[c], eastAsian), ' ');
    out += c + 1 == headers.size() ? " " : "\t";
  }
  out += "\n";
  for (const auto& cells : shown) {
    std::size_t height = 0;
    for (const auto& cell : cells) height = std::max(height, cell.size());
    for (std::size_t line = 0; line < height; ++line) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string part = line < cells[c].size() ? cells[c][line] : "";
        out += part + std::string(widths[c] - DisplayWidth(part, eastAsian), ' ') + "\t";
      }
      out += "\n";
    }
  }
  return out;
}

TEST(Table, RowsOfEveryKindMatchTheLayoutWrittenOut) {
  // Most rows are printable ASCII and take the renderer's short way; the
  // others beside them take the long one. Either way the bytes are those of
  // the layout written out cell by cell.
  const std::string cjk = "日本語のメッセージ、五十バイトを超えて続く長い長い文章です";  // cut mid-character
  const std::string long50(50, 'm'), long51(51, 'n'), long200(200, 'o');
  const std::string huge(70000, 'h');  // wider than one write piece
  // Enough rows that the table reads them in several pieces, with rows of
  // every kind spread over them and the widest plain row last.
  std::vector<std::vector<std::string>> many;
  for (int i = 0; i < 200; ++i) {
    const std::string id = std::to_string(i);
    many.push_back({id, i % 13 == 0 ? "é" + id : "a" + id, i % 17 == 0 ? "x\n" + long51 : std::string(i % 60, 'm')});
  }
  many.push_back({"last", "widest plain row", long200});
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    bool terminal = false;
    bool eastAsian = false;
  } cases[] = {
      {"plain, a later row wider than the first", {{"a", "b", "c"}, {"longer id", "agent-12345", "x"}, {"z", "", "y"}}},
      {"empty cells and an empty row", {{"", "", ""}, {"x", "", ""}, {"", "", ""}}},
      {"non-ASCII beside plain rows",
       {{"p1", "agent", "plain"}, {"日本", "é", "x"}, {"p2", "a", "wider plain text"}}},
      {"LF in a cell between plain rows", {{"p", "q", "r"}, {"two\nlines here", "x", "a\nb\nc"}, {"s", "t", "u"}}},
      {"control characters, not a terminal", {{"a\x1b[31mb", "c\rd", "e\x7f"}, {"plain", "row", "here"}}},
      {"control characters on a terminal",
       {{"a\x1b[31mb", "c\rd", "e\x7f"}, {"plain", "row", "here"}, {"\xc2\x85", "\x9b", "t\tab"},
        {"a\x1b" "b", "e\x01", "\x7f"}},
       true},
      {"ambiguous and broken bytes, East Asian mode", {{"±", "\xe6\x97", "x"}, {"plain", "row", "ok"}}, false, true},
      {"cut: 50 bytes stay, 51 and more are cut",
       {{"a", "b", long50}, {"c", "d", long51}, {"e", "f", long200}, {"g", "h", ""}}},
      {"cut: non-ASCII cut inside a character", {{"a", "b", cjk}, {"c", "d", long51}}},
      {"cut: non-ASCII only after the cut", {{"a", "b", long200 + "日本"}}},
      {"cut: LF before and after the cut", {{"a", "b", "x\n" + long200}, {"c", "d", long200 + "\nafter"}}},
      {"cut on a terminal: a control before and after the cut",
       {{"a", "b", "\x1b[2J" + long200}, {"c", "d", long200 + "\x1b[2J"}}, true},
      {"many rows", many},
      {"a plain cell wider than a write piece", {{"a", "b", "c"}, {"d", huge, "e"}, {"f", "g", "h"}}},
      // Kept rows write a cell like the one above it once: rows alike in
      // some cells, plain or not, and cells alike only up to their cut.
      {"cells like the ones above",
       {{"a", "agent", "same"}, {"b", "agent", "same"}, {"b", "agent", "same"}, {"c", "é", "same"},
        {"d", "é", "same"}, {"d", "é", "x\ny"}, {"e", "agent", "x\ny"}, {"", "", ""}, {"", "", ""},
        {"f", "agent", long200}, {"g", "agent", long200 + "tail"}, {"h", "agent", long51}}},
      {"long cells like the ones above", {{huge, "a", "b"}, {huge, "a", "c"}, {huge + "x", "a", "c"}}},
      {"alike on a terminal", {{"\x1b[1m", "a", "b"}, {"\x1b[1m", "a", "b"}, {"p", "a", "b"}}, true},
  };
  const std::vector<std::string> headers = {"Id", "Agent", "Message"};
  for (const bool cut : {false, true}) {
    for (const Case& c : cases) {
      const std::size_t cutColumn = cut ? 2 : std::string::npos;
      const std::string want = ReferenceLayout(headers, c.rows, cutColumn, 50, c.terminal, c.eastAsian);
      auto render = [&](const Table& table) {
        StringOutput out, err;
        Console console{out, err, false, c.eastAsian};
        console.outTerminal = c.terminal;
        table.Render(console, c.rows, kTextCell);
        return out.str();
      };
      const ColumnCut columnCut = cut ? ColumnCut{2, 50} : ColumnCut{};
      Table table({"Id", "Agent", "Message"}, columnCut);
      EXPECT_EQ(render(table), want) << c.name << (cut ? ", cut" : "");
      // The same rows kept as they come (TableRows), each gone once added.
      StringOutput out, err;
      Console console{out, err, false, c.eastAsian};
      console.outTerminal = c.terminal;
      TableRows kept(table, console, std::size_t{64} << 20);
      for (const auto& row : c.rows) {
        std::vector<std::string> copy = row;
        copy.resize(headers.size());
        ASSERT_TRUE(kept.Add(std::array<std::string_view, 3>{copy[0], copy[1], copy[2]}));
        std::fill(copy.begin(), copy.end(), std::string(copy.front().size(), '?'));
      }
      EXPECT_EQ(kept.size(), c.rows.size());
      table.Render(kept);
      EXPECT_EQ(out.str(), want) << "kept: " << c.name << (cut ? ", cut" : "");
    }
  }
}

// The table keeps nothing per row, whatever its rows hold: 8.1 million rows
// (three times the shortest records a 256 MiB list holds) cost the render
// the same few MiB whether every message is one line, holds a line break
// or a control character.
TEST(Table, MemoryDoesNotGrowWithTheRows) {
  constexpr std::size_t kRows = 8'100'000;
  struct Row {};  // every row the same: the rows themselves take a byte each
  const std::vector<Row> rows(kRows);
  struct Lines final : TextOutput {
    std::size_t lines = 0;
    std::string start;
    void put(const char* data, std::size_t size) override {
      lines += static_cast<std::size_t>(std::count(data, data + size, '\n'));
      if (start.size() < 64) start.append(data, std::min<std::size_t>(size, 64));
    }
  };
  // The message every row holds (the cell reader may not capture).
  static std::string_view message;
  struct Case {
    const char* what;
    std::string_view message;
    bool terminal;
    std::size_t linesPerRow;
    std::string start;
  } cases[] = {
      {"one line", "hello", false, 1, "ID  \tMESSAGE \not_1\thello  \t\n"},
      {"a line break", "two\nlines", false, 2, "ID  \tMESSAGE \not_1\ttwo    \t\n    \tlines  \t\n"},
      {"a control character on a terminal", "b\x1b[2J", true, 1, "ID  \tMESSAGE \not_1\tb^[[2J \t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    message = c.message;
    Table table{"ID", "Message"};
    Lines out;
    StringOutput err;
    Console console{out, err};
    console.outTerminal = c.terminal;
    testing::ResetPeakRSS();
    const long before = testing::StatusKiB("VmHWM");
    table.Render(console, rows,
                 [](const Row&, std::size_t column) { return column == 0 ? std::string_view("ot_1") : message; });
    // Without a bound, a word per tall row alone is 62 MiB.
    EXPECT_LT(testing::StatusKiB("VmHWM") - before, 8 << 10) << "KiB";
    EXPECT_EQ(out.lines, 1 + kRows * c.linesPerRow);
    EXPECT_EQ(out.start.substr(0, c.start.size()), c.start);
  }
}

// However many rows are not plain ASCII, each is written as shown and in
// its place: few of them, and more than the measure pass lists.
TEST(Table, ManyTallRowsAmongPlainOnesKeepTheirPlaces) {
  struct Row {
    bool tall;
  };
  for (std::size_t tallRows : {std::size_t{3}, std::size_t{3} << 16}) {
    SCOPED_TRACE(tallRows);
    std::vector<Row> rows;
    std::string want = "ID  \tMESSAGE \n";
    for (std::size_t i = 0; i < tallRows; ++i) {
      rows.insert(rows.end(), {{false}, {true}, {false}});
      want += "ot_1\thello  \t\not_1\ttwo    \t\n    \tlines  \t\not_1\thello  \t\n";
    }
    Table table{"ID", "Message"};
    EXPECT_TRUE(Render(table, rows, [](const Row& row, std::size_t column) -> std::string_view {
                  return column == 0 ? "ot_1" : row.tall ? "two\nlines" : "hello";
                }) == want);
  }
}

// Kept rows take no more than their limit: a row that does not fit is
// refused whole and the rows before it stay as they were; a cut cell takes
// one byte past its cut, and a cell like the one above it one byte.
TEST(Table, KeptRowsStayWithinTheirLimit) {
  Table table({"Id", "Message"}, ColumnCut{1, 10});
  StringOutput out, err;
  Console console{out, err};
  // Each row: a length byte and 1 byte of id, a length byte and 11 bytes
  // of its cut message; a repeated message, one byte.
  TableRows kept(table, console, 4096);
  const std::string longText(3 * 4096, 'm');
  std::size_t rows = 0;
  while (kept.Add(std::array<std::string_view, 2>{std::to_string(rows % 10), rows % 2 ? longText : "short"}))
    ++rows;
  EXPECT_EQ(kept.size(), rows);
  // Rows alternate 2 + 12 and 2 + 6 bytes, each message new: 4096 / 11 on
  // average.
  EXPECT_EQ(rows, 4096 / 11);
  EXPECT_FALSE(kept.Add(std::array<std::string_view, 2>{longText, "x"}));
  EXPECT_EQ(kept.size(), rows);
  table.Render(kept);
  EXPECT_EQ(std::count(out.str().begin(), out.str().end(), '\n'), static_cast<std::ptrdiff_t>(rows + 1));
  EXPECT_NE(out.str().find("0 \tshort     \t\n1 \tmmmmmmm...\t\n"), std::string::npos);

  TableRows same(table, console, 4096);
  for (std::size_t i = 0; i < 3 * 4096; ++i) ASSERT_EQ(same.Add(std::array<std::string_view, 2>{"i", longText}), i < 4096 / 2 - 6) << i;
}

TEST(Table, FailedWritesAreIgnored) {
  // An output whose writes fail, as a closed pipe's do.
  struct Broken final : TextOutput {
    int attempts = 0;
    void put(const char*, std::size_t) override {
      ++attempts;
      failed_ = true;
    }
  } broken;
  StringOutput err;
  Console console{broken, err};
  Table table{"A"};
  const TextRows rows = {{"x"}};
  table.Render(console, rows, kTextCell);
  DetailLine(console, "Schedule ID:   ", "s1");
  EmptyListLine(console, "No execution results found");
  EXPECT_EQ(broken.attempts, 1);  // nothing more is tried once a write failed
  EXPECT_EQ(err.str(), "");
}

TEST(FormatHeader, Cases) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      {"Schedule ID", "SCHEDULE ID"},
      {"a_b", "A B"},
      {"1.5", "1.5"},
      {"a.b", "A B"},
      {" . ", "."},
      {".", "."},
      {"x.", "X"},
      {".5", ".5"},
      {"1. 2", "1. 2"},
      {"1..2", "1  2"},
      {"_id_", "ID"},
      {"_", " "},
      {"  ", " "},
      {"", ""},
      {"é_ñ", "É Ñ"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHeader(c.header), c.want) << '"' << c.header << '"';
}

}  // namespace
}  // namespace quarn::term
